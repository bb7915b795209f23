// An address from outside (a saved resource, a repository's homepage) is shown as what opens: as
// the page's URL parser reads it, which is what the opener is given.
import { shownMessage } from "./shownName";

/// Characters of a host kept in view; a longer host loses its start, never its end.
export const HOST_KEPT = 40;

/// The parts of a shown address: `head` (scheme and host), then `tail` (path, query and fragment),
/// which a cut at the line's end takes first.
export interface ShownAddress {
  head: string;
  tail: string;
}

/// Percent-escaped bytes outside ASCII; ASCII escapes stay, as the opener gets them.
const ESCAPED_UTF8 = /(?:%[89A-Fa-f][0-9A-Fa-f])+/g;

/// How `url` is shown: the host as ASCII (a host in other letters as its punycode, so no
/// look-alike passes for a known name), no user name or password (which reads as a host), hidden
/// characters anywhere escaped, and a long host cut at its start. Text that is no address is
/// shown as a message.
export function shownAddress(url: string): ShownAddress {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return { head: "", tail: shownMessage(url) };
  }
  const host = parsed.host.length > HOST_KEPT ? `…${parsed.host.slice(-(HOST_KEPT - 1))}` : parsed.host;
  const head = parsed.host === "" ? parsed.protocol : `${parsed.protocol}//${host}`;
  const rest = `${parsed.pathname}${parsed.search}${parsed.hash}`.replace(ESCAPED_UTF8, (bytes) => {
    try {
      return decodeURIComponent(bytes);
    } catch {
      return bytes;
    }
  });
  return { head, tail: shownMessage(rest) };
}

export const shownAddressText = (url: string): string => {
  const { head, tail } = shownAddress(url);
  return head + tail;
};
