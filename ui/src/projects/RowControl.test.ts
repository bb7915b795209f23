import { describe, expect, it } from "vitest";
import type { SyntheticEvent } from "react";
import { fromRowControl } from "./RowControl";

describe("fromRowControl", () => {
  // <tr><td><span>text</span></td><td><button><svg><path/></svg></button><a>link</a><input/></td></tr>,
  // and a menu item drawn outside the row, as a menu a row's button opened.
  document.body.innerHTML = `
    <table><tbody><tr id="row">
      <td id="cell"><span id="text">text</span></td>
      <td><button id="button"><svg id="icon"><path id="path"/></svg></button><a id="link" href="#">link</a><input id="box" type="checkbox"/></td>
    </tr></tbody></table>
    <div role="menu"><button id="menu-item">item</button><span id="menu-text">text</span></div>`;
  const row = document.getElementById("row") as HTMLElement;
  const from = (id: string) => fromRowControl({ currentTarget: row, target: document.getElementById(id) } as unknown as SyntheticEvent<HTMLElement>);

  it.each([
    ["row", false],
    ["cell", false],
    ["text", false],
    ["button", true],
    ["path", true],
    ["link", true],
    ["box", true],
    ["menu-item", true],
    ["menu-text", true],
  ])("an event from #%s belongs to a control: %s", (id, expected) => {
    expect(from(id)).toBe(expected);
  });
});
