import { describe, expect, it, vi } from "vitest";
import { LEGACY_TOKEN_KEY } from "../projects/preferences";
import { bootstrapToken } from "./tokenBootstrap";

type Answer<T> = T | { fail: string };
const answer = <T>(value: Answer<T>) =>
  vi.fn(async () => {
    if (value !== null && typeof value === "object" && "fail" in value) throw value.fail;
    return value as T;
  });

describe("bootstrapToken", () => {
  it.each([
    {
      case: "no legacy token, none stored",
      legacy: null,
      save: "octo",
      has: false,
      outcome: { hasToken: false, login: null, error: null },
      legacyAfter: null,
    },
    {
      case: "no legacy token, one stored",
      legacy: null,
      save: "octo",
      has: true,
      outcome: { hasToken: true, login: null, error: null },
      legacyAfter: null,
    },
    {
      case: "has_github_token fails",
      legacy: null,
      save: "octo",
      has: { fail: "Could not access the system credential store: locked" },
      outcome: { hasToken: false, login: null, error: "Could not access the system credential store: locked" },
      legacyAfter: null,
    },
    {
      case: "legacy token migrated",
      legacy: JSON.stringify(" tok "),
      save: "octo",
      has: false,
      outcome: { hasToken: true, login: "octo", error: null },
      legacyAfter: null,
    },
    {
      case: "legacy token refused while another token is stored: no message, entry removed",
      legacy: "tok",
      save: { fail: "GitHub authentication failed (401): Bad credentials" },
      has: true,
      outcome: { hasToken: true, login: null, error: null },
      legacyAfter: null,
    },
    {
      case: "legacy token refused and none stored: the entry stays",
      legacy: "tok",
      save: { fail: "GitHub authentication failed (401): Bad credentials" },
      has: false,
      outcome: { hasToken: false, login: null, error: "GitHub authentication failed (401): Bad credentials" },
      legacyAfter: "tok",
    },
    {
      case: "both fail: the first failure is shown, the entry stays",
      legacy: "tok",
      save: { fail: "offline" },
      has: { fail: "locked" },
      outcome: { hasToken: false, login: null, error: "offline" },
      legacyAfter: "tok",
    },
  ])("$case", async ({ legacy, save, has, outcome, legacyAfter }) => {
    localStorage.clear();
    if (legacy !== null) localStorage.setItem(LEGACY_TOKEN_KEY, legacy);
    const commands = { saveGithubToken: answer<string>(save), hasGithubToken: answer<boolean>(has) };
    expect(await bootstrapToken(localStorage, commands)).toStrictEqual(outcome);
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBe(legacyAfter);
    if (legacy === null) expect(commands.saveGithubToken).not.toHaveBeenCalled();
    else expect(commands.saveGithubToken).toHaveBeenCalledTimes(1);
  });

  it("asks nothing more once the legacy token was saved", async () => {
    localStorage.setItem(LEGACY_TOKEN_KEY, "tok");
    const commands = { saveGithubToken: answer("octo"), hasGithubToken: answer(false) };
    await bootstrapToken(localStorage, commands);
    expect(commands.hasGithubToken).not.toHaveBeenCalled();
  });
});
