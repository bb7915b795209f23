// The single publish dialog's steps: form → scanning → review → pushing → done, with a failed
// scan back to the form, a failed publish back to the review, and "Back" from review to form.
// Transitions that do not fit the current step are ignored, so a late answer or a double click
// cannot move the dialog somewhere it is not.
import type { LocalProjectRequest, PublishRequest, PublishResult, PublishScanResult } from "../shell/records";
import { isScanBlocked, scanBlockReason } from "./scanVerdict";

export type PublishStep = "form" | "scanning" | "review" | "pushing" | "done";

export interface PublishState {
  step: PublishStep;
  name: string;
  description: string;
  isPrivate: boolean;
  scan: PublishScanResult | null;
  acknowledged: boolean;
  result: PublishResult | null;
  error: string | null;
}

export type PublishAction =
  | { type: "reset"; name: string; isPrivate: boolean }
  | { type: "edit"; name?: string; description?: string; isPrivate?: boolean }
  | { type: "scanStarted" }
  | { type: "scanSucceeded"; scan: PublishScanResult }
  | { type: "scanFailed"; message: string }
  | { type: "acknowledge"; acknowledged: boolean }
  | { type: "back" }
  | { type: "publishStarted" }
  | { type: "publishSucceeded"; result: PublishResult }
  | { type: "publishFailed"; message: string }
  | { type: "error"; message: string };

export function initialPublishState(name: string, isPrivate: boolean): PublishState {
  return { step: "form", name, description: "", isPrivate, scan: null, acknowledged: false, result: null, error: null };
}

export const NAME_MISSING_REASON = "Enter a repository name first";

export function canScan(state: PublishState): boolean {
  return state.step === "form" && state.name.trim() !== "";
}

export function canPublish(state: PublishState): boolean {
  return state.step === "review" && state.scan !== null && !isScanBlocked(state.scan, state.acknowledged);
}

/// Why the form's scan button or the review's publish button cannot act now; null when it can.
export function publishStepReason(state: PublishState): string | null {
  if (state.step === "form") return canScan(state) ? null : NAME_MISSING_REASON;
  if (state.step === "review" && state.scan) return scanBlockReason(state.scan, state.acknowledged);
  return null;
}

/// The dialog refuses to close while work it started is running.
export function isPublishBusy(step: PublishStep): boolean {
  return step === "scanning" || step === "pushing";
}

export function publishReducer(state: PublishState, action: PublishAction): PublishState {
  switch (action.type) {
    case "reset":
      return initialPublishState(action.name, action.isPrivate);
    case "edit":
      if (state.step !== "form") return state;
      return {
        ...state,
        name: action.name ?? state.name,
        description: action.description ?? state.description,
        isPrivate: action.isPrivate ?? state.isPrivate,
      };
    case "scanStarted":
      if (!canScan(state)) return state;
      return { ...state, step: "scanning", error: null, acknowledged: false, scan: null };
    case "scanSucceeded":
      return state.step === "scanning" ? { ...state, step: "review", scan: action.scan } : state;
    case "scanFailed":
      return state.step === "scanning" ? { ...state, step: "form", error: action.message } : state;
    case "acknowledge":
      return state.step === "review" ? { ...state, acknowledged: action.acknowledged } : state;
    case "back":
      return state.step === "review" ? { ...state, step: "form", acknowledged: false } : state;
    case "publishStarted":
      return canPublish(state) ? { ...state, step: "pushing", error: null } : state;
    case "publishSucceeded":
      return state.step === "pushing" ? { ...state, step: "done", result: action.result } : state;
    case "publishFailed":
      return state.step === "pushing" ? { ...state, step: "review", error: action.message } : state;
    case "error":
      return { ...state, error: action.message };
  }
}

/// What `publish_repo` is asked after a review: the trimmed texts and exactly the reviewed
/// snapshot. The page only ever creates new repositories.
export function publishRequest(
  local: LocalProjectRequest,
  fields: { name: string; description: string; isPrivate: boolean; overrideRisks: boolean },
  scan: PublishScanResult,
): PublishRequest {
  return {
    rootId: local.rootId,
    folder: local.folder,
    name: fields.name.trim(),
    description: fields.description.trim(),
    isPrivate: fields.isPrivate,
    useExistingRepository: false,
    overrideRisks: fields.overrideRisks,
    scanSnapshot: scan.snapshot,
  };
}
