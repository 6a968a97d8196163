const units = ["B", "kB", "MB", "GB", "TB", "PB"] as const;

export function formatBytes(bytes: number): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "\u2014";
  if (bytes < 1000) return `${bytes} B`;
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  // The unit is fixed before rounding, so 999,999 bytes reads "1000 kB".
  return `${value < 10 ? value.toFixed(1) : value.toFixed(0)} ${units[unit]}`;
}

export function formatBytesOf(done: number, total: number | null): string {
  return total == null ? formatBytes(done) : `${formatBytes(done)} of ${formatBytes(total)}`;
}

export function formatRate(bytesPerSec: number): string {
  if (typeof bytesPerSec !== "number" || !Number.isFinite(bytesPerSec) || bytesPerSec <= 0) return "\u2014";
  return `${formatBytes(bytesPerSec)}/s`;
}

export function toPercent(fraction: number | null): number | null {
  if (fraction == null || !Number.isFinite(fraction)) return null;
  return Math.round(Math.min(1, Math.max(0, fraction)) * 100);
}

// One formatter for every count the window shows, with the locale's grouping.
const countFormat = new Intl.NumberFormat();

export function formatNumber(count: number): string {
  return countFormat.format(count);
}

export function formatCount(count: number, noun: string = "item"): string {
  return `${formatNumber(count)} ${noun}${count === 1 ? "" : "s"}`;
}
