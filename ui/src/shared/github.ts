// GitHub's web addresses as the page builds them.

import { GITHUB_WEB_HOST } from "../projects/rows";

export const GITHUB_WEB = `https://${GITHUB_WEB_HOST}`;
export const GITHUB_AVATARS = "https://avatars.githubusercontent.com";
/// Where a fine-grained personal access token is created.
export const FINE_GRAINED_TOKEN_PAGE = `${GITHUB_WEB}/settings/personal-access-tokens/new`;

export function profileUrl(login: string): string {
  return `${GITHUB_WEB}/${encodeURIComponent(login)}`;
}

/// The account's avatar image at the given pixel size.
export function avatarUrl(login: string, size: number): string {
  return `${GITHUB_AVATARS}/${encodeURIComponent(login)}?s=${size}`;
}
