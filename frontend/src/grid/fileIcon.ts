import type { IconName } from "../ui/icons";
import type { GridRow } from "./gridRow";

const groups: [IconName, string][] = [
  ["file-image", "avif bmp gif heic heif ico jpeg jpg png svg tif tiff webp"],
  ["file-archive", "7z bz2 gz rar tar tgz txz xz zip zst"],
  ["file-text", "cfg csv html ini json jsonl log md ndjson sql toml tsv txt xml yaml yml"],
];
const byExtension = new Map<string, IconName>(groups.flatMap(([icon, list]) => list.split(" ").map((ext) => [ext, icon] as const)));

export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  const ext = name.slice(dot + 1);
  return ext.length > 12 ? null : ext.toLowerCase();
}

export function fileIconFor(row: Pick<GridRow, "kind" | "name">): IconName {
  if (row.kind === "prefix") return "folder";
  if (row.kind === "deleted") return "file";
  const ext = extensionOf(row.name);
  return (ext && byExtension.get(ext)) || "file";
}
