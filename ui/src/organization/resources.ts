// Saved links of a project to services outside its repository, and the links the scanner or the
// repository's homepage suggest. Suggestions are never saved on their own: the user reviews each.
import type { ProjectRow } from "../projects/rows";
import { toMillis } from "../shared/time";
import type {
  MetadataStore,
  ProjectResource,
  ProjectResourceSuggestion,
  ResourceEnvironment,
  ResourceKind,
  ResourceSource,
} from "../shell/records";
import { findMetadataEntry, saveMetadataEntry } from "./metadata";

/// The backend refuses an entry with more resources than this.
export const MAX_RESOURCES = 100;
export const MAX_RESOURCE_URL = 2048;
export const MAX_RESOURCE_LABEL = 80;
export const MAX_RESOURCE_PROVIDER = 80;
export const MAX_RESOURCE_NOTES = 500;

/// Kinds in display order.
export const resourceKindLabels: readonly { kind: ResourceKind; label: string }[] = [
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
];

export const environmentLabels: Record<ResourceEnvironment, string> = {
  production: "Production",
  staging: "Staging",
  development: "Development",
};

export const sourceLabels: Record<ResourceSource, string> = {
  manual: "Manual",
  github: "GitHub",
  detected: "Detected",
};

/// The label of a kind; a kind the page does not know (a newer scanner) shows as itself.
export function resourceKindLabel(kind: string): string {
  return resourceKindLabels.find((entry) => entry.kind === kind)?.label ?? kind;
}

export function environmentLabel(environment: string | null): string {
  return environment === null ? "" : (environmentLabels[environment as ResourceEnvironment] ?? environment);
}

export function sourceLabel(source: string): string {
  return sourceLabels[source as ResourceSource] ?? source;
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/// The first problem of a resource address, or null when it is acceptable.
export function validateResourceUrl(url: string): string | null {
  const text = url.trim();
  if (text === "") return "Enter a URL";
  if (text.length > MAX_RESOURCE_URL) return "URLs cannot exceed 2,048 characters";
  const parsed = parseUrl(text);
  if (!parsed) return "Enter a valid URL";
  if ((parsed.protocol !== "http:" && parsed.protocol !== "https:") || parsed.hostname === "") {
    return "Use an HTTP or HTTPS URL";
  }
  if (parsed.username !== "" || parsed.password !== "") return "Remove embedded credentials from the URL";
  return null;
}

/// Checked in order; the first whose domain is the host or a parent of it names the provider.
export const providerRules: readonly { provider: string; domains: readonly string[] }[] = [
  { provider: "Vercel", domains: ["vercel.com", "vercel.app"] },
  { provider: "Namecheap", domains: ["namecheap.com"] },
  { provider: "Cloudflare", domains: ["cloudflare.com", "pages.dev"] },
  { provider: "Netlify", domains: ["netlify.com", "netlify.app"] },
  { provider: "AWS", domains: ["aws.amazon.com"] },
  { provider: "Google Cloud", domains: ["console.cloud.google.com"] },
  { provider: "Firebase", domains: ["firebase.google.com", "web.app", "firebaseapp.com"] },
  { provider: "Supabase", domains: ["supabase.com"] },
  { provider: "Sentry", domains: ["sentry.io"] },
  { provider: "Datadog", domains: ["datadoghq.com"] },
  { provider: "Stripe", domains: ["stripe.com"] },
  { provider: "GitHub", domains: ["github.com", "github.io"] },
  { provider: "Render", domains: ["render.com"] },
  { provider: "Railway", domains: ["railway.app"] },
  { provider: "Fly.io", domains: ["fly.io"] },
];

export function providerFromUrl(url: string): string {
  const host = parseUrl(url.trim())?.hostname.toLowerCase() ?? "";
  if (host === "") return "";
  const rule = providerRules.find(({ domains }) =>
    domains.some((domain) => host === domain || host.endsWith(`.${domain}`)),
  );
  return rule?.provider ?? "";
}

/// The form two addresses are compared in: scheme and host case and a bare "/" path ignored.
export function canonicalResourceUrl(url: string): string {
  const text = url.trim();
  const parsed = parseUrl(text);
  if (!parsed) return text;
  const path = parsed.pathname === "/" ? "" : parsed.pathname;
  return `${parsed.protocol.toLowerCase()}//${parsed.host.toLowerCase()}${path}${parsed.search}${parsed.hash}`;
}

function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/// Pinned first, then by label and id in code-unit order, so every view lists them alike.
export function sortResources(list: readonly ProjectResource[]): ProjectResource[] {
  return [...list].sort(
    (a, b) => Number(b.pinned) - Number(a.pinned) || compareCodeUnits(a.label, b.label) || compareCodeUnits(a.id, b.id),
  );
}

/// The row's suggestions that no saved resource covers yet, the repository homepage first.
export function resourceSuggestions(
  row: ProjectRow,
  saved: readonly ProjectResource[],
): ProjectResourceSuggestion[] {
  const candidates: ProjectResourceSuggestion[] = [];
  const homepage = row.repo?.homepageUrl?.trim() ?? "";
  if (homepage !== "" && validateResourceUrl(homepage) === null) {
    candidates.push({
      key: "github:homepage",
      label: "Project website",
      url: homepage,
      kind: "website",
      provider: providerFromUrl(homepage),
      environment: null,
      source: "github",
      evidence: "GitHub repository homepage",
    });
  }
  candidates.push(...(row.local?.resourceSuggestions ?? []));

  const urlsBySourceKey = new Map<string, Set<string>>();
  const savedUrls = new Set<string>();
  for (const resource of saved) {
    const canonical = canonicalResourceUrl(resource.url);
    savedUrls.add(canonical);
    if (resource.sourceKey === null || resource.sourceKey === "") continue;
    const urls = urlsBySourceKey.get(resource.sourceKey) ?? new Set<string>();
    urls.add(canonical);
    urlsBySourceKey.set(resource.sourceKey, urls);
  }

  const seen = new Set<string>();
  return candidates.filter((suggestion) => {
    const canonical = suggestion.url === null ? null : canonicalResourceUrl(suggestion.url);
    const sameKey = urlsBySourceKey.get(suggestion.key);
    if (sameKey && (canonical === null || sameKey.has(canonical))) return false;
    if (canonical !== null && savedUrls.has(canonical)) return false;
    const pair = JSON.stringify([suggestion.key, canonical ?? ""]);
    if (seen.has(pair)) return false;
    seen.add(pair);
    return true;
  });
}

/// The `updatedAt` of a change: never behind the resource's own stamps, even with a slow clock.
export function nextResourceTimestamp(resource: ProjectResource, now: number = Date.now()): number {
  return Math.max(now, toMillis(resource.createdAt) ?? 0, toMillis(resource.updatedAt) ?? 0);
}

/// The editor's working values; `environment` "" stands for not specified.
export interface ResourceForm {
  id: string | null;
  label: string;
  url: string;
  kind: ResourceKind;
  provider: string;
  environment: ResourceEnvironment | "";
  notes: string;
  pinned: boolean;
  source: ResourceSource;
  sourceKey: string | null;
  evidence: string | null;
  createdAt: number | null;
}

export const emptyResourceForm: ResourceForm = Object.freeze({
  id: null,
  label: "",
  url: "",
  kind: "website",
  provider: "",
  environment: "",
  notes: "",
  pinned: false,
  source: "manual",
  sourceKey: null,
  evidence: null,
  createdAt: null,
});

export function formFromResource(resource: ProjectResource): ResourceForm {
  return {
    id: resource.id,
    label: resource.label,
    url: resource.url,
    kind: resource.kind,
    provider: resource.provider,
    environment: resource.environment ?? "",
    notes: resource.notes,
    pinned: resource.pinned,
    source: resource.source,
    sourceKey: resource.sourceKey,
    evidence: resource.evidence,
    createdAt: resource.createdAt,
  };
}

function knownKind(kind: string): ResourceKind {
  return resourceKindLabels.some((entry) => entry.kind === kind) ? (kind as ResourceKind) : "other";
}

function knownEnvironment(environment: string | null): ResourceEnvironment | "" {
  return environment !== null && environment in environmentLabels ? (environment as ResourceEnvironment) : "";
}

function knownSource(source: string): ResourceSource {
  return source in sourceLabels ? (source as ResourceSource) : "detected";
}

/// An adding form prefilled from a suggestion, keeping where it came from.
export function formFromSuggestion(suggestion: ProjectResourceSuggestion): ResourceForm {
  return {
    ...emptyResourceForm,
    label: suggestion.label,
    url: suggestion.url ?? "",
    kind: knownKind(suggestion.kind),
    provider: suggestion.provider,
    environment: knownEnvironment(suggestion.environment),
    source: knownSource(suggestion.source),
    sourceKey: suggestion.key,
    evidence: suggestion.evidence,
  };
}

export interface ResourceFormProblems {
  label: string | null;
  url: string | null;
  provider: string | null;
  notes: string | null;
}

/// The form's problems; any of them disables applying. A duplicate address outranks the URL rule.
export function resourceFormProblems(form: ResourceForm, working: readonly ProjectResource[]): ResourceFormProblems {
  const label = form.label.trim();
  const canonical = canonicalResourceUrl(form.url);
  const duplicate = working.some((resource) => resource.id !== form.id && canonicalResourceUrl(resource.url) === canonical);
  return {
    label:
      label === "" ? "Enter a label" : label.length > MAX_RESOURCE_LABEL ? "Labels cannot exceed 80 characters" : null,
    url: duplicate ? "This URL is already saved for the project" : validateResourceUrl(form.url),
    provider: form.provider.trim().length > MAX_RESOURCE_PROVIDER ? "Providers cannot exceed 80 characters" : null,
    notes: form.notes.trim().length > MAX_RESOURCE_NOTES ? "Notes cannot exceed 500 characters" : null,
  };
}

/// The first field's problem, in the form's order; null when the form can be applied.
export function firstFormProblem(problems: ResourceFormProblems): string | null {
  return problems.label ?? problems.url ?? problems.provider ?? problems.notes;
}

/// Leaving the URL field: an empty provider is filled from a valid address.
export function fillProviderFromUrl(form: ResourceForm): ResourceForm {
  if (form.provider.trim() !== "" || validateResourceUrl(form.url) !== null) return form;
  return { ...form, provider: providerFromUrl(form.url) };
}

export type ResourceValues = Omit<ProjectResource, "id" | "createdAt" | "updatedAt">;

function trimmedOrNull(value: string | null): string | null {
  const trimmed = value?.trim() ?? "";
  return trimmed === "" ? null : trimmed;
}

export function newResource(
  values: ResourceValues,
  time: number,
  makeId: () => string = () => crypto.randomUUID(),
): ProjectResource {
  return {
    id: makeId(),
    label: values.label.trim(),
    url: values.url.trim(),
    kind: values.kind,
    provider: values.provider.trim(),
    environment: values.environment,
    notes: values.notes.trim(),
    pinned: values.pinned,
    source: values.source,
    sourceKey: trimmedOrNull(values.sourceKey),
    evidence: trimmedOrNull(values.evidence),
    createdAt: time,
    updatedAt: time,
  };
}

/// The working list with the form's resource added or replaced, in display order.
export function applyResourceForm(
  working: readonly ProjectResource[],
  form: ResourceForm,
  now: number = Date.now(),
  makeId?: () => string,
): ProjectResource[] {
  const edited = form.id === null ? undefined : working.find((resource) => resource.id === form.id);
  const time = edited ? nextResourceTimestamp(edited, now) : now;
  // A suggestion whose address the user changed is no longer what the evidence pointed at.
  const becameManual =
    edited !== undefined &&
    edited.source !== "manual" &&
    canonicalResourceUrl(edited.url) !== canonicalResourceUrl(form.url);
  const values: ResourceValues = {
    label: form.label,
    url: form.url,
    kind: form.kind,
    provider: form.provider.trim() === "" ? providerFromUrl(form.url) : form.provider,
    environment: form.environment === "" ? null : form.environment,
    notes: form.notes,
    pinned: form.pinned,
    source: becameManual ? "manual" : form.source,
    sourceKey: becameManual ? null : form.sourceKey,
    evidence: becameManual ? null : form.evidence,
  };
  if (edited) {
    const updated: ProjectResource = {
      ...edited,
      ...values,
      label: values.label.trim(),
      url: values.url.trim(),
      provider: values.provider.trim(),
      notes: values.notes.trim(),
      updatedAt: time,
    };
    return sortResources(working.map((resource) => (resource.id === edited.id ? updated : resource)));
  }
  return sortResources([...working, newResource(values, time, makeId)]);
}

export function toggleResourcePin(
  working: readonly ProjectResource[],
  id: string,
  now: number = Date.now(),
): ProjectResource[] {
  return sortResources(
    working.map((resource) =>
      resource.id === id
        ? { ...resource, pinned: !resource.pinned, updatedAt: nextResourceTimestamp(resource, now) }
        : resource,
    ),
  );
}

/// A copy of the store whose row entry holds `list`; the rest of the document is left as it is.
export function saveProjectResources(
  store: MetadataStore,
  login: string,
  row: ProjectRow,
  list: readonly ProjectResource[],
): MetadataStore {
  const copy = structuredClone(store);
  const entry = findMetadataEntry(copy, login, row);
  return saveMetadataEntry(copy, login, row, { ...entry, resources: sortResources(list) });
}

/// "s" unless the count is one.
export function plural(count: number): string {
  return count === 1 ? "" : "s";
}

export function resourcesTooltip(saved: number, suggestions: number): string {
  if (saved > 0) return `${saved} saved project resource${plural(saved)}`;
  if (suggestions > 0) return `${suggestions} resource suggestion${plural(suggestions)} available`;
  return "Add project resources";
}

export function resourcesBadge(saved: number): string {
  return saved > 99 ? "99+" : String(saved);
}
