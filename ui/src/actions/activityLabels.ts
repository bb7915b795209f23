/// Labels of the activity actions the backend records; an action not listed shows by its raw id.
export const activityActionLabels: Readonly<Record<string, string>> = Object.freeze({
  "automatic-matching": "Automatic matching restored",
  "catalog-recovery": "Catalog recovered",
  "delete-github": "GitHub repository deleted",
  "git-init": "Git repository initialized",
  "open-agent": "Coding agent opened",
  "open-todo": "Project TODO opened",
  "trash-local": "Project moved to Trash",
  checkout: "Repository checked out",
  link: "Project linked",
  protect: "Project protected",
  publish: "Project published",
  unlink: "Automatic matching disabled",
  unprotect: "Project protection removed",
});
