// Writes src/shared/iconPaths.ts: the drawing of each icon the page's own controls use, read from the
// icon package's published files, so the rows draw their icons as plain SVG.
// Run from ui/: node scripts/icon-paths.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import vm from "node:vm";

const ICONS = [
  "Add", "Archive", "ArrowDownward", "ArrowUpward", "Build", "CallSplit", "Category", "CheckBox", "CheckBoxOutlineBlank",
  "Checklist", "CloudDownload", "CloudUpload", "Code", "DeleteOutlined", "DeleteOutlineOutlined", "Edit", "Error",
  "FolderDelete", "FolderOpen", "GitHub", "IndeterminateCheckBox", "InfoOutlined", "LabelOutlined", "Link", "LinkOff", "Lock",
  "Public", "PushPin", "PushPinOutlined", "Shield", "SmartToy", "Star", "StarBorder", "SyncProblem", "Unarchive",
];

const require = createRequire(import.meta.url);

/// The elements an icon module hands its factory.
function drawingOf(name) {
  const file = require.resolve(`@mui/icons-material/${name}`);
  let drawing = null;
  const fakeRequire = (id) => {
    if (id.endsWith("createSvgIcon")) return { default: (children) => (drawing = children) };
    if (id === "react/jsx-runtime") return { jsx: (type, props) => ({ type, props }), jsxs: (type, props) => ({ type, props }) };
    if (id.includes("interopRequire")) return { default: (module) => module };
    if (id === "react") return {};
    throw new Error(`${name} needs ${id}`);
  };
  const exports = {};
  vm.runInNewContext(readFileSync(file, "utf8"), { require: fakeRequire, exports, module: { exports } });
  const elements = (Array.isArray(drawing) ? drawing : [drawing]).map(({ type, props }) => {
    const { key: _key, children: _children, ...attributes } = props;
    return [type, attributes];
  });
  return elements;
}

let text = `// Made by scripts/icon-paths.mjs from @mui/icons-material: the elements of each icon the page's
// own controls draw as plain SVG (see Icon in controls.tsx). Do not edit; run the script again.

/// An icon's SVG elements (24 x 24), each its tag and attributes.
export type IconDrawing = readonly (readonly [string, Readonly<Record<string, string>>])[];

`;
for (const name of ICONS) text += `export const ${name}: IconDrawing = ${JSON.stringify(drawingOf(name))};\n`;
writeFileSync(new URL("../src/shared/iconPaths.ts", import.meta.url), text);
