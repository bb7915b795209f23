import type { ResourceKind } from "../shell/records";

/// Resource kinds in display order with their labels.
export const resourceKindLabels: readonly { kind: ResourceKind; label: string }[] = Object.freeze([
  { kind: "website", label: "Website" },
  { kind: "hosting", label: "Hosting" },
  { kind: "domain", label: "Domain registrar" },
  { kind: "dns", label: "DNS" },
  { kind: "analytics", label: "Analytics" },
  { kind: "monitoring", label: "Monitoring" },
  { kind: "database", label: "Database" },
  { kind: "documentation", label: "Documentation" },
  { kind: "design", label: "Design" },
  { kind: "store", label: "App store" },
  { kind: "admin", label: "Administration" },
  { kind: "other", label: "Other" },
]);
