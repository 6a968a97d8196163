export const keyDelimiter = "/";

export function nameUnderPrefix(key: string, parent: string): string {
  const rest = parent !== "" && key.startsWith(parent) ? key.slice(parent.length) : key;
  return rest.endsWith("/") ? rest.slice(0, -1) : rest;
}

export function parentPrefix(prefix: string): string | null {
  if (prefix === "") return null;
  const trimmed = prefix.endsWith("/") ? prefix.slice(0, -1) : prefix;
  const cut = trimmed.lastIndexOf("/");
  return cut < 0 ? "" : trimmed.slice(0, cut + 1);
}

export interface PrefixSegment {
  name: string;
  prefix: string;
}

export function prefixSegments(prefix: string): PrefixSegment[] {
  const segments: PrefixSegment[] = [];
  let start = 0;
  for (let i = 0; i < prefix.length; i++) {
    if (prefix[i] === "/") {
      segments.push({ name: prefix.slice(start, i), prefix: prefix.slice(0, i + 1) });
      start = i + 1;
    }
  }
  if (start < prefix.length) segments.push({ name: prefix.slice(start), prefix });
  return segments.filter((s) => s.name !== "");
}
