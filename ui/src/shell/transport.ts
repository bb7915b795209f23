// The page's one road to the shell. Which road it takes depends only on where the page was loaded
// from: the program's own scheme inside the window, or the loopback test host in browser tests.

/// An event as handlers receive it.
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;

export interface Transport {
  /// Sends one call with its named arguments; resolves with the JSON answer (null when there is
  /// none) and rejects with the message text exactly as the other side sent it.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /// Registers a handler; resolves, once the other side confirmed, to the function that ends it.
  listen(event: string, handler: EventHandler): Promise<() => Promise<void>>;
}

/// The scheme the program serves the page from, and the one its calls travel over.
export const APP_SCHEME = "quillbox";
export const IPC_BASE = "ipc://localhost/";

/// Names of the shell's own calls (not backend commands).
export const SHELL = {
  listen: "shell:event.listen",
  unlisten: "shell:event.unlisten",
  openDialog: "shell:dialog.open",
  appVersion: "shell:app.version",
  restart: "shell:process.restart",
} as const;

type Fetch = typeof fetch;

async function readAnswer(response: Response): Promise<unknown> {
  const text = await response.text();
  if (!response.ok) {
    throw text;
  }
  return text === "" ? null : JSON.parse(text);
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function post(fetchFn: Fetch, url: string, args: Record<string, unknown>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetchFn(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw messageOf(error);
  }
  return readAnswer(response);
}

/// Handlers registered on the page's side, keyed by id; shared by both transports.
class HandlerRegistry {
  private next = 1;
  private readonly handlers = new Map<number, { event: string; handler: EventHandler }>();

  add(event: string, handler: EventHandler): number {
    const id = this.next++;
    this.handlers.set(id, { event, handler });
    return id;
  }

  remove(id: number): void {
    this.handlers.delete(id);
  }

  has(event: string): boolean {
    for (const entry of this.handlers.values()) if (entry.event === event) return true;
    return false;
  }

  deliver(event: string, payload: unknown): void {
    for (const [id, entry] of [...this.handlers]) {
      if (entry.event !== event || !this.handlers.has(id)) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(`The handler of ${event} failed:`, error);
      }
    }
  }
}

/// The global through which the shell hands events into the page (it evaluates a call of
/// `deliver` in the page).
export interface EventInlet {
  deliver(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __quillboxEvents?: EventInlet;
  }
}

/// Inside the program's window: calls are POST requests to the `ipc:` scheme.
export function appTransport(fetchFn: Fetch = fetch, inletHost: Window | undefined = globalThis.window): Transport {
  const registry = new HandlerRegistry();
  if (inletHost) {
    inletHost.__quillboxEvents = { deliver: (event, payload) => registry.deliver(event, payload) };
  }
  const invoke = (command: string, args: Record<string, unknown>) =>
    post(fetchFn, IPC_BASE + encodeURIComponent(command), args);
  return {
    invoke,
    async listen(event, handler) {
      const id = registry.add(event, handler);
      try {
        await invoke(SHELL.listen, { event, target: "any", handler: id });
      } catch (error) {
        registry.remove(id);
        throw error;
      }
      return async () => {
        registry.remove(id);
        await invoke(SHELL.unlisten, { event, handler: id });
      };
    },
  };
}

type EventSourceFactory = (url: string) => EventSource;

/// Against the loopback test host: `POST /ipc/<command>` and server-sent events on `/events`.
export function hostTransport(
  fetchFn: Fetch = fetch,
  openEvents: EventSourceFactory = (url) => new EventSource(url),
): Transport {
  const registry = new HandlerRegistry();
  let source: EventSource | undefined;
  let opened: Promise<void> | undefined;
  const forwarded = new Set<string>();

  const connect = (): Promise<void> => {
    if (opened) return opened;
    source = openEvents("/events");
    const current = source;
    opened = new Promise<void>((resolve, reject) => {
      current.addEventListener("open", () => resolve(), { once: true });
      current.addEventListener(
        "error",
        () => {
          if (current.readyState === EventSource.CLOSED) {
            opened = undefined;
            source = undefined;
            forwarded.clear();
            reject("Could not subscribe to backend events");
          }
        },
      );
    });
    return opened;
  };

  return {
    invoke: (command, args) => post(fetchFn, "/ipc/" + encodeURIComponent(command), args),
    async listen(event, handler) {
      await connect();
      if (!forwarded.has(event) && source) {
        forwarded.add(event);
        source.addEventListener(event, (message) => {
          const data = (message as MessageEvent<string>).data;
          registry.deliver(event, data === "" ? null : JSON.parse(data));
        });
      }
      const id = registry.add(event, handler);
      return async () => {
        registry.remove(id);
      };
    },
  };
}

/// The transport for a page loaded from `location`.
export function chooseTransport(location: { protocol: string }): Transport {
  return location.protocol === `${APP_SCHEME}:` ? appTransport() : hostTransport();
}
