import { prefixSegments, truncateMiddle, type DisplayText } from "../format";

export interface BreadcrumbsProps {
  bucket: string;
  prefix: string;
  root: string;
  accountLabel: DisplayText | null;
  onNavigate(prefix: string): void;
  onCloseBucket(): void;
}

export function crumbSegments(prefix: string, root: string) {
  const below = root !== "" && prefix.startsWith(root) ? prefix.slice(root.length) : prefix;
  return prefixSegments(below).map((s) => ({ name: s.name, prefix: root + s.prefix }));
}

export function Breadcrumbs(props: BreadcrumbsProps) {
  const segments = crumbSegments(props.prefix, props.root);
  const first =
    props.root === ""
      ? truncateMiddle(props.bucket, 120)
      : `${truncateMiddle(props.bucket, 120)}/${truncateMiddle(props.root.replace(/\/$/, ""), 120)}`;
  return (
    <div className="crumbs">
      <nav aria-label="Prefix">
        <ol className="crumbs__list">
          <li className="crumbs__item">
            <button
              type="button"
              className="crumb"
              aria-current={segments.length === 0 ? "page" : undefined}
              onClick={() => (segments.length === 0 ? props.onCloseBucket() : props.onNavigate(props.root))}
            >
              {first}
            </button>
          </li>
          {segments.map((segment, i) => (
            <li key={segment.prefix} className="crumbs__item">
              <span className="crumbs__sep" aria-hidden="true">
                /
              </span>
              <button
                type="button"
                className="crumb"
                aria-current={i === segments.length - 1 ? "page" : undefined}
                onClick={() => props.onNavigate(segment.prefix)}
              >
                {truncateMiddle(segment.name, 80)}
              </button>
            </li>
          ))}
        </ol>
      </nav>
      <span className="titlebar__spacer" />
      {props.accountLabel && (
        <span className="toolbar__meta" data-testid="current-account">
          {props.accountLabel}
        </span>
      )}
    </div>
  );
}
