// The update calls the root's procedures make, over the page's command client.
import type { CommandClient, Unlisten } from "../shell/commandClient";
import type { AppUpdateCheckResult, AppUpdateProgress } from "../shell/records";

export interface UpdaterClient {
  appVersion(): Promise<string>;
  checkForUpdate(): Promise<AppUpdateCheckResult>;
  /// The start-up check: asked once per page load, even when the root mounts again.
  initialUpdateCheck(): Promise<AppUpdateCheckResult>;
  installUpdate(expectedVersion: string): Promise<null>;
  /// Calls the handler with each event's payload.
  listenUpdateProgress(handler: (payload: AppUpdateProgress) => void): Promise<Unlisten>;
  restartApp(): Promise<unknown>;
}

export function createUpdaterClient(client: CommandClient): UpdaterClient {
  return {
    appVersion: () => client.appVersion(),
    checkForUpdate: () => client.checkForUpdate(),
    initialUpdateCheck: () => client.initialUpdateCheck(),
    installUpdate: (expectedVersion) => client.installUpdate({ expectedVersion }),
    listenUpdateProgress: (handler) => client.listenUpdateProgress((event) => handler(event.payload)),
    restartApp: () => client.restartApp(),
  };
}
