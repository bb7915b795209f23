import { describe, expect, it } from "vitest";
import { HOST_KEPT, shownAddress } from "./address";

describe("shownAddress", () => {
  const longHost = `github.com.${"a".repeat(80)}.evil.example`;
  it.each([
    ["a plain address", "https://github.com/octo/notes", "https://github.com", "/octo/notes"],
    ["a look-alike letter in the host shows as the punycode that opens", "https://\u0430pple.com/login", "https://xn--pple-43d.com", "/login"],
    ["a host in other letters", "https://bücher.example/", "https://xn--bcher-kva.example", "/"],
    ["a right-to-left override in the path", "https://evil.example/\u202Ehttps://github.com", "https://evil.example", "/\\u{202E}https://github.com"],
    ["an escaped override in the query and a zero-width space in the fragment", "https://e.com/?q=%E2%80%AEx#a%E2%80%8Bb", "https://e.com", "/?q=\\u{202E}x#a\\u{200B}b"],
    ["letters outside ASCII in the path read as letters", "https://e.com/Z%C3%BCrich", "https://e.com", "/Zürich"],
    ["ASCII escapes stay as the opener gets them", "https://e.com/a%20b%2F%25", "https://e.com", "/a%20b%2F%25"],
    ["a user name that reads as a host is left out", "https://github.com@evil.example/x", "https://evil.example", "/x"],
    ["a user name and password", "https://octo:secret@evil.example/", "https://evil.example", "/"],
    ["a long host keeps its end", `https://${longHost}/login`, `https://…${longHost.slice(-(HOST_KEPT - 1))}`, "/login"],
    ["a port stays with its host", "http://localhost:8080/x", "http://localhost:8080", "/x"],
    ["an address without a host", "mailto:octo@example.com", "mailto:", "octo@example.com"],
    ["text that is no address, shown as a message", "not an address \u202Egnp.exe", "", "not an address \\u{202E}gnp.exe"],
  ])("%s", (_case, url, head, tail) => {
    expect(shownAddress(url)).toStrictEqual({ head, tail });
  });
});
