// Releases signed at run time: a minisign key pair made in a temporary folder, and signatures of
// any content with it, so no key or signature is kept in the repository.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const base64 = (file: string) => readFileSync(file).toString("base64");

export interface ReleaseKey {
  /// Base64 of the public-key file, as `startHost({ updateKey })` takes it.
  publicKey: string;
  /// Base64 of the .minisig file of `content`.
  sign(content: string): string;
  remove(): void;
}

export function makeReleaseKey(): ReleaseKey {
  const keys = mkdtempSync(join(tmpdir(), "quillbox-release-key-"));
  execFileSync("minisign", ["-G", "-W", "-f", "-p", join(keys, "release.pub"), "-s", join(keys, "release.key")], { stdio: "ignore" });
  return {
    publicKey: base64(join(keys, "release.pub")),
    sign(content) {
      const file = join(keys, "package");
      writeFileSync(file, content);
      execFileSync("minisign", ["-S", "-s", join(keys, "release.key"), "-m", file, "-x", `${file}.minisig`, "-t", "quillbox test release"], {
        stdio: "ignore",
      });
      return base64(`${file}.minisig`);
    },
    remove: () => rmSync(keys, { recursive: true, force: true }),
  };
}
