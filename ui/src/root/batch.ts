// Runs one task per item with a bounded number at once, and words the outcome for the message bar.
import { errorText } from "../shell/commandClient";
import { shownName } from "../shared/shownName";

export interface BatchFailure<T> {
  name: T;
  error: string;
}

/// Both lists are in completion order.
export interface BatchResult<T> {
  ok: T[];
  failed: BatchFailure<T>[];
}

export async function runBatch<T>(items: readonly T[], task: (item: T) => Promise<unknown>, limit = 5): Promise<BatchResult<T>> {
  const queue = [...items];
  const result: BatchResult<T> = { ok: [], failed: [] };
  const worker = async () => {
    while (queue.length > 0) {
      const item = queue.shift() as T;
      try {
        await task(item);
        result.ok.push(item);
      } catch (error) {
        result.failed.push({ name: item, error: errorText(error) });
      }
    }
  };
  const workers = Math.min(Math.max(limit, 1), queue.length);
  await Promise.all(Array.from({ length: workers }, worker));
  return result;
}

export interface BatchSummary {
  message: string;
  severity: "success" | "error";
}

/// "Deleted 3 repos", or "Deleted 2, failed 1 (name: message)" with the first failure.
export function summarizeBatch<T>(
  result: BatchResult<T>,
  verb: string,
  noun = "repo",
  nameOf: (item: T) => string = (item) => shownName(String(item)),
): BatchSummary {
  const successes = result.ok.length;
  const first = result.failed[0];
  if (!first) {
    return { message: `${verb} ${successes} ${noun}${successes === 1 ? "" : "s"}`, severity: "success" };
  }
  return {
    message: `${verb} ${successes}, failed ${result.failed.length} (${nameOf(first.name)}: ${first.error})`,
    severity: "error",
  };
}
