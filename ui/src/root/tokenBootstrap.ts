// Finds out at start-up whether a GitHub token is stored, moving a token that an earlier version
// of the page kept in plain text into the credential store.
import { errorText } from "../shell/commandClient";

/// A token left in the page's storage by an earlier version; only read and removed, never written.
export const LEGACY_TOKEN_KEY = "quillbox.token";

export interface TokenCommands {
  saveGithubToken(token: string): Promise<string>;
  hasGithubToken(): Promise<boolean>;
}

export interface TokenBootstrapOutcome {
  hasToken: boolean;
  /// The login that saving the legacy token answered, else null.
  login: string | null;
  /// The first failure, to show when no token is present in the end.
  error: string | null;
}

/// The legacy entry's token, read as a JSON text or as plain text; null when there is none.
function readLegacyToken(storage: Storage): string | null {
  const raw = storage.getItem(LEGACY_TOKEN_KEY);
  if (raw === null) return null;
  let value: unknown = raw;
  try {
    value = JSON.parse(raw);
  } catch {
    // Plain text as written by the earliest versions.
  }
  const token = typeof value === "string" ? value.trim() : "";
  return token === "" ? null : token;
}

export async function bootstrapToken(storage: Storage, commands: TokenCommands): Promise<TokenBootstrapOutcome> {
  const legacy = readLegacyToken(storage);
  let firstError: string | null = null;
  if (legacy !== null) {
    try {
      const login = await commands.saveGithubToken(legacy);
      storage.removeItem(LEGACY_TOKEN_KEY);
      return { hasToken: true, login, error: null };
    } catch (error) {
      firstError = errorText(error);
    }
  }
  let hasToken = false;
  try {
    hasToken = (await commands.hasGithubToken()) === true;
  } catch (error) {
    firstError ??= errorText(error);
  }
  // The plain-text copy goes as soon as a stored token exists; while none does, it is the user's
  // only copy and stays for the next start.
  if (hasToken && legacy !== null) storage.removeItem(LEGACY_TOKEN_KEY);
  return { hasToken, login: null, error: hasToken ? null : firstError };
}
