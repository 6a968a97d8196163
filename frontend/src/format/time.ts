export function formatDuration(seconds: number | null): string {
  if (seconds == null || !Number.isFinite(seconds) || seconds < 0) return "\u2014";
  const t = Math.round(seconds);
  if (t < 60) return `${Math.max(1, t)}s`;
  const m = Math.floor(t / 60);
  if (m < 60) return `${m}m ${t % 60}s`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ${m % 60}m`;
  return `${Math.floor(h / 24)}d ${h % 24}h`;
}

const dateTimeFormat = new Intl.DateTimeFormat(undefined, {
  year: "numeric",
  month: "short",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
});

export function formatDateTime(ms: number | null): string {
  if (ms == null || !Number.isFinite(ms)) return "\u2014";
  return dateTimeFormat.format(new Date(ms));
}

const shortThisYear = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
const shortOtherYear = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric" });

/** The form for a narrow column: the time within this year, the year instead before it. */
export function formatShortDateTime(ms: number | null, now: number = Date.now()): string {
  if (ms == null || !Number.isFinite(ms)) return "\u2014";
  const date = new Date(ms);
  return (date.getFullYear() === new Date(now).getFullYear() ? shortThisYear : shortOtherYear).format(date);
}

export function formatExpiry(ms: number | null, now: number = Date.now()): string | null {
  if (ms == null || !Number.isFinite(ms)) return null;
  const left = ms - now;
  if (left <= 0) return "expired";
  const m = Math.floor(left / 60_000);
  if (m < 1) return "expires in <1 min";
  if (m < 60) return `expires in ${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return `expires in ${h} h`;
  return `expires in ${Math.floor(h / 24)} d`;
}

export function isPast(ms: number | null, now: number = Date.now()): boolean {
  return ms != null && ms <= now;
}

export interface PresignExpiryChoice {
  seconds: number;
  label: string;
}

export const presignExpiryChoices: readonly PresignExpiryChoice[] = [
  { seconds: 900, label: "15 minutes" },
  { seconds: 3600, label: "1 hour" },
  { seconds: 43200, label: "12 hours" },
  { seconds: 86400, label: "1 day" },
  { seconds: 604800, label: "7 days" },
];
