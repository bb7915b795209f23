// Every page unit test: drawing the toolkit's components in jsdom is slow on a busy machine, so
// waits for the page to settle get the same generous limit the tests themselves have.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
