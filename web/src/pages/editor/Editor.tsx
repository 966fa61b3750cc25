// Placeholder until the editor page lands.
export function Editor() {
  return null;
}
