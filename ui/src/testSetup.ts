// Every page unit test: drawing the toolkit's components in jsdom is slow on a busy machine, so
// waits for the page to settle get a generous limit, grown by how busy the machine is as the
// tests' own limits are (vite.config.ts).
import { configure } from "@testing-library/react";
import { inject } from "vitest";

declare module "vitest" {
  export interface ProvidedContext {
    /// How many times slower than on an idle machine the tests run.
    slowdown: number;
  }
}

configure({ asyncUtilTimeout: 10_000 * inject("slowdown") });
