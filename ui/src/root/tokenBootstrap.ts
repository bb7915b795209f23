// Finds out at start-up whether a GitHub token is stored, moving a token that an earlier version
// of the page kept in plain text into the credential store.
import { readLegacyToken, removeLegacyToken, type KeyValueStorage } from "../projects/preferences";
import { errorText } from "../shell/commandClient";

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

export async function bootstrapToken(storage: KeyValueStorage | null, commands: TokenCommands): Promise<TokenBootstrapOutcome> {
  const legacy = readLegacyToken(storage);
  let firstError: string | null = null;
  if (legacy !== null) {
    try {
      const login = await commands.saveGithubToken(legacy);
      removeLegacyToken(storage);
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
  if (hasToken && legacy !== null) removeLegacyToken(storage);
  return { hasToken, login: null, error: hasToken ? null : firstError };
}
