import { bootstrap } from "./shell/bootstrap";
import { UiRoot } from "./root/UiRoot";

bootstrap(document, <UiRoot />);
