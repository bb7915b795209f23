import { describe, expect, it, vi } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { ThemeProvider } from "@mui/material/styles";
import Box from "@mui/material/Box";
import Checkbox from "@mui/material/Checkbox";
import Chip from "@mui/material/Chip";
import IconButton from "@mui/material/IconButton";
import Link from "@mui/material/Link";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableRow from "@mui/material/TableRow";
import Typography from "@mui/material/Typography";
import PushPinIcon from "@mui/icons-material/PushPin";
import ShieldIcon from "@mui/icons-material/Shield";
import StarBorderIcon from "@mui/icons-material/StarBorder";
import { appTheme } from "../shell/theme";
import { Lite, LiteScope } from "./lite";

// Each toolkit component counts its drawings, so the tests see which drawing was the toolkit's.
const toolkitDraws = vi.hoisted(() => ({ count: 0 }));
const counting = vi.hoisted(() => async (original: () => Promise<{ default: unknown }>) => {
  const { createElement } = await import("react");
  const real = (await original()).default as Parameters<typeof createElement>[0];
  return {
    default: (props: Record<string, unknown>) => {
      toolkitDraws.count += 1;
      return createElement(real, props);
    },
  };
});
vi.mock("@mui/material/Box", counting);
vi.mock("@mui/material/Checkbox", counting);
vi.mock("@mui/material/Chip", counting);
vi.mock("@mui/material/IconButton", counting);
vi.mock("@mui/material/Link", counting);
vi.mock("@mui/material/TableCell", counting);
vi.mock("@mui/material/TableRow", counting);
vi.mock("@mui/material/Typography", counting);

/// An element as the user agent sees it: tag, attributes (in any order) and children.
function shape(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  const element = node as Element;
  const attributes = [...element.attributes].map((attribute) => `${attribute.name}=${attribute.value}`).sort();
  return [element.tagName, attributes, [...element.childNodes].map(shape)];
}

const inTheme = (element: ReactElement) => <ThemeProvider theme={appTheme}>{element}</ThemeProvider>;
const inBody = (element: ReactElement) => (
  <Table>
    <TableBody>{element}</TableBody>
  </Table>
);

/// The toolkit's own drawing, then `<Lite>`'s in a scope twice: the first learns the look (the
/// toolkit draws it once, hidden), the second only draws.
function drawnTwice(element: ReactElement, wrap: (element: ReactElement) => ReactElement = (inner) => inner) {
  const toolkit = render(inTheme(wrap(element)));
  const first = render(inTheme(<LiteScope>{wrap(<Lite>{element}</Lite>)}</LiteScope>));
  const before = toolkitDraws.count;
  const lite = render(inTheme(<LiteScope>{wrap(<Lite>{element}</Lite>)}</LiteScope>));
  return { toolkit: toolkit.container, first: first.container, lite: lite.container, toolkitDrew: toolkitDraws.count - before };
}

const noop = () => {};

describe("Lite", () => {
  it.each<[string, ReactElement, ((element: ReactElement) => ReactElement)?]>([
    ["an icon button", <IconButton size="small" className="row-icon" aria-label="Pin a" onClick={noop}><PushPinIcon fontSize="small" color="primary" /></IconButton>],
    ["a disabled error icon button", <IconButton size="small" color="error" disabled aria-label="Trash a" onClick={noop}><PushPinIcon fontSize="small" /></IconButton>],
    ["a menu button with padding", <IconButton size="small" sx={{ p: 0.25 }} aria-label="Menu" aria-haspopup="menu" onClick={noop}><StarBorderIcon fontSize="small" color="disabled" /></IconButton>],
    ["an icon sized by sx", <StarBorderIcon sx={{ fontSize: 14 }} htmlColor="#8b949e" />],
    ["a chip", <Chip size="small" variant="outlined" color="warning" label="private" />],
    ["a chip with an icon", <Chip size="small" variant="outlined" color="warning" icon={<ShieldIcon />} label="protected" />],
    ["a clickable chip with colours", <Chip size="small" variant="outlined" clickable label="web" aria-label="Filter web" onClick={noop} sx={{ color: "#fff", borderColor: "#123456", bgcolor: "#12345618", height: 20 }} />],
    ["a caption", <Typography variant="caption" color="text.secondary" noWrap component="div">caption</Typography>],
    ["a name", <Typography component="span" className="project-name">name</Typography>],
    ["a box", <Box component="span" sx={{ display: "inline-flex", gap: 0.25 }}>7</Box>],
    ["a link", <Link href="https://example.test/a" underline="hover" color="inherit" noWrap className="project-name" onClick={noop}>a</Link>],
    ["a checkbox", <Checkbox size="small" checked={false} onChange={noop} slotProps={{ input: { "aria-label": "Select a" } }} />],
    ["a checked checkbox", <Checkbox size="small" checked onChange={noop} slotProps={{ input: { "aria-label": "Select b" } }} />],
    ["a disabled checkbox", <Checkbox size="small" checked={false} disabled onChange={noop} slotProps={{ input: { "aria-label": "Select c" } }} />],
    ["a body row", <TableRow hover selected className="project-row" tabIndex={0} aria-rowindex={2} aria-label="Open details for a" data-row-id="a"><td /></TableRow>, inBody],
    ["a body cell", <TableCell size="small" padding="checkbox" variant="body" className="align-right">7</TableCell>, (element) => inBody(<tr>{element}</tr>)],
  ])("draws %s as the toolkit does", (_name, element, wrap) => {
    const { toolkit, first, lite, toolkitDrew } = drawnTwice(element, wrap);
    expect(shape(first)).toEqual(shape(toolkit));
    expect(shape(lite)).toEqual(shape(toolkit));
    expect(lite.innerHTML).not.toBe("");
    expect(toolkitDrew).toBe(0);
  });

  it("leaves to the toolkit what it does not draw: props it does not know, cells without a size, anything outside a scope", () => {
    const cell = <TableCell>7</TableCell>;
    const { toolkit, lite, toolkitDrew } = drawnTwice(cell, (element) => inBody(<tr>{element}</tr>));
    expect(shape(lite)).toEqual(shape(toolkit));
    expect(toolkitDrew).toBe(1);
    const odd = <IconButton size="small" edge="end" data-extra="x" aria-label="Odd" />;
    const { container } = render(inTheme(<LiteScope><Lite>{odd}</Lite></LiteScope>));
    expect(container.querySelector("button")?.getAttribute("data-extra")).toBe("x");
    const before = toolkitDraws.count;
    render(inTheme(<Lite>{<Chip size="small" variant="outlined" label="private" />}</Lite>));
    expect(toolkitDraws.count - before).toBe(1);
  });

  it("keeps what is inside a drawn element mounted while its look is learnt", () => {
    const { container, rerender } = render(inTheme(<LiteScope><Lite><Box component="span"><input aria-label="inner" /></Box></Lite></LiteScope>));
    const input = container.querySelector("input")!;
    input.focus();
    rerender(inTheme(<LiteScope><Lite><Box component="span" sx={{ color: "red" }}><input aria-label="inner" /></Box></Lite></LiteScope>));
    expect(container.querySelector("input")).toBe(input);
    expect(document.activeElement).toBe(input);
    expect(container.querySelector("[hidden]")).toBeNull();
  });

  it("keeps the buttons' behaviour: clicks, disabled, Enter and Space on a chip, the ripple", () => {
    const click = vi.fn();
    const chip = <Chip size="small" variant="outlined" clickable label="web" onClick={click} />;
    const button = (disabled: boolean) => (
      <IconButton size="small" aria-label={disabled ? "Off" : "On"} disabled={disabled} onClick={click}>
        <PushPinIcon fontSize="small" />
      </IconButton>
    );
    const { getByRole, container } = render(inTheme(
      <LiteScope>
        <Lite>{chip}</Lite>
        <Lite>{button(false)}</Lite>
        <Lite>{button(true)}</Lite>
      </LiteScope>,
    ));
    const plainChip = getByRole("button", { name: "web" });
    fireEvent.keyDown(plainChip, { key: "Enter" });
    fireEvent.keyUp(plainChip, { key: " " });
    expect(click).toHaveBeenCalledTimes(2);
    fireEvent.click(getByRole("button", { name: "On" }));
    fireEvent.click(getByRole("button", { name: "Off" }));
    expect(click).toHaveBeenCalledTimes(3);
    expect(container.querySelector(".MuiTouchRipple-root")).toBeNull();
    fireEvent.mouseDown(getByRole("button", { name: "On" }));
    // The ripple mounts on first use and starts at once.
    expect(container.querySelector("button .MuiTouchRipple-root .MuiTouchRipple-ripple")).not.toBeNull();
  });
});
