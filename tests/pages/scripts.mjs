// Runs a page script of ui/ in a bare script context, as a page would load it
// with a script element, and gives back what it set on the window.
import { readFile } from 'node:fs/promises';
import vm from 'node:vm';

const UI = new URL('../../ui/', import.meta.url);

// `window` holds the globals the page would have (a bridge, a theme global);
// the scripts run with it as their global object.
export async function runScripts(files, window = {}) {
  const context = vm.createContext(window);
  window.window = context;
  for (const file of files) {
    const source = await readFile(new URL(file, UI), 'utf8');
    vm.runInContext(source, context, { filename: file });
  }
  return context;
}

// A root element that keeps its attributes, for the theme script.
export function fakeDocument() {
  const attributes = new Map();
  return {
    documentElement: {
      setAttribute: (name, value) => attributes.set(name, String(value)),
      removeAttribute: (name) => attributes.delete(name),
      getAttribute: (name) => (attributes.has(name) ? attributes.get(name) : null),
      hasAttribute: (name) => attributes.has(name),
    },
    getElementById: () => null,
  };
}
