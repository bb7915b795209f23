import { describe, expect, it, vi } from "vitest";
import { createCommandClient } from "../shell/commandClient";
import { SHELL, type Transport } from "../shell/transport";
import { createUpdaterClient } from "./updaterClient";

function transportAnswering(answers: Array<() => Promise<unknown>>) {
  const invoke = vi.fn((command: string) => {
    if (command !== SHELL.appVersion) return Promise.reject(`unexpected ${command}`);
    return answers.shift()!();
  });
  return { invoke, transport: { invoke, listen: vi.fn() } as unknown as Transport };
}

describe("appVersion", () => {
  it("asks again after a failure and keeps the first successful answer", async () => {
    const { invoke, transport } = transportAnswering([
      () => Promise.reject("shell busy"),
      () => Promise.resolve("0.4.0"),
      () => Promise.resolve("never asked"),
    ]);
    const client = createUpdaterClient(createCommandClient(transport));
    await expect(client.appVersion()).rejects.toBe("shell busy");
    await expect(client.appVersion()).resolves.toBe("0.4.0");
    await expect(client.appVersion()).resolves.toBe("0.4.0");
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("shares one pending question between callers", async () => {
    const { invoke, transport } = transportAnswering([() => Promise.resolve("0.4.0")]);
    const client = createUpdaterClient(createCommandClient(transport));
    await expect(Promise.all([client.appVersion(), client.appVersion()])).resolves.toEqual(["0.4.0", "0.4.0"]);
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("listenUpdateProgress", () => {
  it("hands the handler each event's payload", async () => {
    let shellHandler: ((event: unknown) => void) | undefined;
    const transport = {
      invoke: vi.fn(),
      listen: vi.fn(async (_event: string, handler: (event: unknown) => void) => {
        shellHandler = handler;
        return async () => undefined;
      }),
    } as unknown as Transport;
    const seen: unknown[] = [];
    await createUpdaterClient(createCommandClient(transport)).listenUpdateProgress((payload) => seen.push(payload));
    shellHandler!({ event: "app-update-progress", id: 1, payload: { downloaded: 1, total: 2, finished: false } });
    expect(transport.listen).toHaveBeenCalledWith("app-update-progress", expect.any(Function));
    expect(seen).toEqual([{ downloaded: 1, total: 2, finished: false }]);
  });
});
