// Where the page's time goes while the benches measure it: with QUILLBOX_BENCH_PROFILE=DIR
// (bench/page/run --profile), the profiling build found in DIR is served in place of the shipped
// bundle, and each profiled interaction leaves a CPU profile and a trace in DIR and a summary in
// the output.
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { CDPSession, Page } from "playwright-core";

const PROFILE_DIR = process.env.QUILLBOX_BENCH_PROFILE || null;

interface TraceEvent {
  name: string;
  ph: string;
  dur?: number;
  args?: { elementCount?: number; beginData?: { dirtyObjects?: number } };
}

/// Where the time of each profiled interaction went.
export class Profiler {
  private session: CDPSession | null = null;
  private lines: string[] = [];

  /// `renders` answers React's commits since it was last asked, per component (the profiling
  /// build's), or nothing where the page is not watched for them.
  constructor(
    private readonly current: Page,
    private readonly renders: () => Promise<Record<string, { count: number; ms: number }>> = async () => ({}),
  ) {}

  private trace: TraceEvent[] = [];

  async start() {
    if (!PROFILE_DIR) return;
    if (!this.session) {
      this.session = await this.current.context().newCDPSession(this.current);
      this.session.on("Tracing.dataCollected", ({ value }) => this.trace.push(...(value as unknown as TraceEvent[])));
    }
    this.trace = [];
    await this.session.send("Tracing.start", { categories: "devtools.timeline", transferMode: "ReportEvents" });
    await this.session.send("Profiler.enable");
    await this.session.send("Profiler.setSamplingInterval", { interval: 100 });
    await this.session.send("Profiler.start");
    await this.renders();
  }

  async stop(label: string) {
    if (!this.session) return;
    const { profile } = await this.session.send("Profiler.stop");
    const rendered = await this.renders();
    const complete = new Promise<void>((resolve) => this.session!.once("Tracing.tracingComplete", () => resolve()));
    await this.session.send("Tracing.end");
    await complete;
    // Both kept for DevTools' Performance panel (Load profile), under the interaction's name.
    const saved = join(PROFILE_DIR!, label.replace(/[^\w]+/g, "-"));
    writeFileSync(`${saved}.cpuprofile`, JSON.stringify(profile));
    const byNode = new Map(profile.nodes.map((node) => [node.id, node]));
    const self = new Map<number, number>();
    const samples = profile.samples ?? [];
    const deltas = profile.timeDeltas ?? [];
    for (let i = 0; i < samples.length; i += 1) self.set(samples[i], (self.get(samples[i]) ?? 0) + (deltas[i + 1] ?? 0) / 1000);
    const functions = new Map<string, number>();
    const modules = new Map<string, number>();
    for (const [id, ms] of self) {
      const frame = byNode.get(id)!.callFrame;
      if (frame.functionName === "(idle)" || frame.functionName === "(program)") continue;
      const module = frame.url.includes("/assets/") ? this.moduleAt(frame.lineNumber) : frame.url || frame.functionName;
      const name = `${frame.functionName || "(anonymous)"} ${module}:${frame.lineNumber + 1}`;
      functions.set(name, (functions.get(name) ?? 0) + ms);
      modules.set(module, (modules.get(module) ?? 0) + ms);
    }
    const top = (map: Map<string, number>, n: number) =>
      [...map].sort((a, b) => b[1] - a[1]).slice(0, n).map(([name, ms]) => `      ${ms.toFixed(1).padStart(8)} ms  ${name}`);
    console.log(`  profile of ${label}:\n    functions by self time:\n${top(functions, 25).join("\n")}`);
    console.log(`    modules by self time:\n${top(modules, 15).join("\n")}`);
    const components = Object.entries(rendered)
      .sort((a, b) => b[1].ms - a[1].ms)
      .slice(0, 25)
      .map(([name, { count, ms }]) => `      ${ms.toFixed(1).padStart(8)} ms  ${String(count).padStart(6)}x  ${name}`);
    console.log(`    React renders (own time, renders):\n${components.join("\n")}`);
    writeFileSync(`${saved}.trace.json`, JSON.stringify(this.trace));
    // The browser's own work: style, layout and paint, with how many elements each touched.
    const phases = new Map<string, { ms: number; count: number; elements: number }>();
    for (const event of this.trace) {
      if (event.ph !== "X" || !["UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit", "HitTest"].includes(event.name)) continue;
      const phase = phases.get(event.name) ?? { ms: 0, count: 0, elements: 0 };
      phase.ms += (event.dur ?? 0) / 1000;
      phase.count += 1;
      phase.elements += Number(event.args?.elementCount ?? event.args?.beginData?.dirtyObjects ?? 0);
      phases.set(event.name, phase);
    }
    const browser = [...phases]
      .sort((a, b) => b[1].ms - a[1].ms)
      .map(([name, { ms, count, elements }]) => `      ${ms.toFixed(1).padStart(8)} ms  ${String(count).padStart(6)}x  ${name} (${elements} elements or objects)`);
    console.log(`    browser work (time, times):\n${browser.join("\n")}`);
  }

  /// The source module of a line of the profiling bundle, from its source map (the source of the
  /// line's first mapped segment).
  private moduleAt(line: number): string {
    if (this.lines.length === 0) {
      const file = readdirSync(join(PROFILE_DIR!, "assets")).find((name) => name.endsWith(".js.map"))!;
      const map = JSON.parse(readFileSync(join(PROFILE_DIR!, "assets", file), "utf8")) as { sources: string[]; mappings: string };
      const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      let source = 0;
      for (const text of map.mappings.split(";")) {
        let first = -1;
        for (const segment of text.split(",")) {
          if (!segment) continue;
          // Base64 VLQ: the second field is the change of the source index.
          const fields: number[] = [];
          let value = 0;
          let shift = 0;
          for (const char of segment) {
            const digit = digits.indexOf(char);
            value += (digit & 31) << shift;
            if (digit & 32) shift += 5;
            else {
              fields.push(value & 1 ? -(value >> 1) : value >> 1);
              value = 0;
              shift = 0;
            }
          }
          if (fields.length > 1) {
            source += fields[1];
            if (first < 0) first = source;
          }
        }
        this.lines.push(first < 0 ? "bundle" : map.sources[first].replace(/^.*node_modules\//, "").replace(/^(\.\.\/)+/, ""));
      }
    }
    return this.lines[line] ?? "bundle";
  }
}

/// Serves the profiling build in place of the shipped bundle, without the policy that pins the
/// shipped bundle's hash.
export async function serveProfilingBuild(current: Page) {
  if (!PROFILE_DIR) return;
  const assets = join(PROFILE_DIR, "assets");
  const bundle = readdirSync(assets).find((name) => name.endsWith(".js"))!;
  await current.route(/\/assets\/index-[^/]*\.js$/, (route) =>
    route.fulfill({ body: readFileSync(join(assets, bundle)), contentType: "text/javascript" }),
  );
  await current.route(/\/assets\/index-[^/]*\.js\.map$/, (route) =>
    route.fulfill({ body: readFileSync(join(assets, `${bundle}.map`)), contentType: "application/json" }),
  );
  await current.route(
    (url) => url.pathname === "/",
    async (route) => {
      const response = await route.fetch();
      const headers = { ...response.headers() };
      delete headers["content-security-policy"];
      await route.fulfill({ response, headers });
    },
  );
}
