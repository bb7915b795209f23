import { describe, expect, it, vi } from "vitest";
import { appTransport, chooseTransport, hostTransport, SHELL } from "./transport";

function fakeFetch(reply: (url: string, body: unknown) => Response | Promise<Response>) {
  const requests: { url: string; init: RequestInit; body: unknown }[] = [];
  const fn = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const body = JSON.parse(String(init?.body));
    requests.push({ url: String(url), init: init ?? {}, body });
    return reply(String(url), body);
  }) as unknown as typeof fetch;
  return { fn, requests };
}

describe("appTransport", () => {
  it("posts JSON to the ipc scheme and answers the JSON value or the error text", async () => {
    const { fn, requests } = fakeFetch((url) =>
      url.endsWith("scan_builds")
        ? new Response('{"revision":"00ff"}', { status: 200 })
        : url.endsWith("clear_github_token")
          ? new Response("", { status: 200 })
          : new Response("Command nope not found", { status: 400 }),
    );
    const transport = appTransport(fn, undefined);
    expect(await transport.invoke("scan_builds", {})).toStrictEqual({ revision: "00ff" });
    expect(await transport.invoke("clear_github_token", {})).toBeNull();
    await expect(transport.invoke("nope", { request: { a: 1 } })).rejects.toBe("Command nope not found");
    expect(requests[0].url).toBe("ipc://localhost/scan_builds");
    expect(requests[0].init.method).toBe("POST");
    expect(requests[0].init.headers).toStrictEqual({ "Content-Type": "application/json" });
    expect(requests[2].body).toStrictEqual({ request: { a: 1 } });
    expect(requests[2].url).toBe("ipc://localhost/nope");
  });

  it("rejects with a string when the request itself fails", async () => {
    const fn = vi.fn(async () => {
      throw new TypeError("Load failed");
    }) as unknown as typeof fetch;
    await expect(appTransport(fn, undefined).invoke("scan_builds", {})).rejects.toBe("Load failed");
  });

  it("delivers events evaluated by the shell to the listening handlers until unlisten", async () => {
    const host = {} as Window;
    const { fn, requests } = fakeFetch(() => new Response("null"));
    const transport = appTransport(fn, host);
    const seen: unknown[] = [];
    const unlisten = await transport.listen("local-fs-changed", (event) => seen.push(event.payload));
    await transport.listen("app-update-progress", () => seen.push("wrong event"));
    const listenRequest = requests[0];
    expect(listenRequest.url).toBe("ipc://localhost/" + encodeURIComponent(SHELL.listen));
    expect(listenRequest.body).toMatchObject({ event: "local-fs-changed", target: "any" });

    host.__quillboxEvents!.deliver("local-fs-changed", { generation: 2 });
    await unlisten();
    host.__quillboxEvents!.deliver("local-fs-changed", { generation: 3 });
    expect(seen).toStrictEqual([{ generation: 2 }]);
    expect(requests[2].url).toBe("ipc://localhost/" + encodeURIComponent(SHELL.unlisten));
    expect(requests[2].body).toStrictEqual({ event: "local-fs-changed", handler: (listenRequest.body as { handler: number }).handler });
  });

  it("rejects a refused subscription and keeps no handler for it", async () => {
    const host = {} as Window;
    const { fn } = fakeFetch(() => new Response("shell:event.listen is not allowed", { status: 403 }));
    const transport = appTransport(fn, host);
    const handler = vi.fn();
    await expect(transport.listen("local-fs-changed", handler)).rejects.toBe("shell:event.listen is not allowed");
    host.__quillboxEvents!.deliver("local-fs-changed", {});
    expect(handler).not.toHaveBeenCalled();
  });
});

class FakeEventSource extends EventTarget {
  static instances: FakeEventSource[] = [];
  readyState = 0;
  constructor(readonly url: string) {
    super();
    FakeEventSource.instances.push(this);
  }
  emit(event: string, data: string) {
    this.dispatchEvent(new MessageEvent(event, { data }));
  }
}

describe("hostTransport", () => {
  it("posts to /ipc/<command> and streams named events from /events", async () => {
    const { fn, requests } = fakeFetch(() => new Response("Invalid folder name", { status: 400 }));
    const transport = hostTransport(fn, (url) => new FakeEventSource(url) as unknown as EventSource);
    await expect(transport.invoke("scan_local_delta", { request: { changes: [] } })).rejects.toBe("Invalid folder name");
    expect(requests[0].url).toBe("/ipc/scan_local_delta");

    const seen: unknown[] = [];
    const subscribed = transport.listen("local-fs-changed", (event) => seen.push(event.payload));
    const source = FakeEventSource.instances.at(-1)!;
    expect(source.url).toBe("/events");
    source.dispatchEvent(new Event("open"));
    const unlisten = await subscribed;
    source.emit("local-fs-changed", '{"generation":1,"changes":[],"fullRescan":true}');
    source.emit("app-update-progress", '{"downloaded":1}');
    await unlisten();
    source.emit("local-fs-changed", '{"generation":2}');
    expect(seen).toStrictEqual([{ generation: 1, changes: [], fullRescan: true }]);
  });
});

describe("chooseTransport", () => {
  it("uses the ipc scheme only for a page served by the program's own scheme", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response("true"));
    await chooseTransport({ protocol: "quillbox:" }).invoke("has_github_token", {});
    await chooseTransport({ protocol: "http:" }).invoke("has_github_token", {});
    expect(fetchSpy.mock.calls.map((call) => String(call[0]))).toStrictEqual([
      "ipc://localhost/has_github_token",
      "/ipc/has_github_token",
    ]);
    fetchSpy.mockRestore();
  });
});
