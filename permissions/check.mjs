// The permission check of the page bridge, for the page harness's stand-in
// bridge: the same data file and the same rule as the program's own check.
// A caller is {window, webview, page}, page being "local" (one of the
// program's own pages), "portal" (a page of the configured portal origin) or
// "other" (any other origin, or an opaque one).

const allowIdentifier = (command) => 'allow-' + command.replaceAll('_', '-');

// The table of grants: key (a page command or a shell operation) → entries.
export function tableFrom(data) {
  const own = new Map(data.commands.map((command) => [allowIdentifier(command), [command]]));
  const shell = new Map(Object.entries(data.shell.permissions));
  const table = new Map();
  for (const capability of data.capabilities) {
    const pages = capability.remote ? ['local', 'portal'] : ['local'];
    for (const permission of capability.permissions) {
      const keys = own.get(permission) ?? shell.get(permission);
      if (!keys) throw new Error(`capability ${capability.identifier}: no manifest holds the permission "${permission}"`);
      for (const key of keys) {
        for (const page of pages) {
          if (!table.has(key)) table.set(key, []);
          table.get(key).push({ page, windows: capability.windows, webviews: capability.webviews });
        }
      }
    }
  }
  return table;
}

export const refusalText = (key) => `Command ${key} not allowed by ACL`;

// null when allowed, else the text the call is rejected with.
export function check(table, key, caller) {
  const entries = caller.page === 'other' ? [] : table.get(key) ?? [];
  const granted = entries.some(
    (e) => e.page === caller.page && (e.webviews.includes(caller.webview) || e.windows.includes(caller.window)),
  );
  return granted ? null : refusalText(key);
}

// The program's data file, read from beside this module (Node only).
export async function loadTable() {
  const { readFile } = await import('node:fs/promises');
  const text = await readFile(new URL('./permissions.json', import.meta.url), 'utf8');
  return tableFrom(JSON.parse(text));
}
