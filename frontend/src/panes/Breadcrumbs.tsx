import { prefixSegments, truncateMiddle, type DisplayText } from "../format";
import { MenuButton } from "../ui/MenuButton";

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

// A deeper path keeps the bucket and its last folders in line; the ones between sit in a menu.
export const crumbsKeptAtEnd = 2;

export function collapsedCrumbs<T>(segments: readonly T[]): { hidden: T[]; shown: T[] } {
  if (segments.length <= crumbsKeptAtEnd + 1) return { hidden: [], shown: [...segments] };
  return { hidden: segments.slice(0, -crumbsKeptAtEnd), shown: segments.slice(-crumbsKeptAtEnd) };
}

export function Breadcrumbs(props: BreadcrumbsProps) {
  const segments = crumbSegments(props.prefix, props.root);
  const { hidden, shown } = collapsedCrumbs(segments);
  const first =
    props.root === ""
      ? truncateMiddle(props.bucket, 120)
      : `${truncateMiddle(props.bucket, 120)}/${truncateMiddle(props.root.replace(/\/$/, ""), 120)}`;
  return (
    <div className="crumbs">
      <nav aria-label="Prefix" className="crumbs__nav">
        <ol className="crumbs__list">
          <li className={segments.length === 0 ? "crumbs__item crumbs__item--current" : "crumbs__item"}>
            <button
              type="button"
              className="crumb"
              aria-current={segments.length === 0 ? "page" : undefined}
              onClick={() => (segments.length === 0 ? props.onCloseBucket() : props.onNavigate(props.root))}
            >
              {first}
            </button>
          </li>
          {hidden.length > 0 && (
            <li className="crumbs__item crumbs__item--collapsed">
              <span className="crumbs__sep" aria-hidden="true">
                /
              </span>
              <MenuButton
                label={"\u2026"}
                menuLabel="Folders on the way"
                className="crumb crumbs__more"
                title={`${hidden.length} more folders on the way here`}
                items={hidden.map((segment) => ({ id: segment.prefix, label: truncateMiddle(segment.name, 80) }))}
                onSelect={(prefix) => props.onNavigate(prefix)}
              />
            </li>
          )}
          {shown.map((segment, i) => {
            const current = i === shown.length - 1;
            return (
              <li key={segment.prefix} className={current ? "crumbs__item crumbs__item--current" : "crumbs__item"}>
                <span className="crumbs__sep" aria-hidden="true">
                  /
                </span>
                <button
                  type="button"
                  className="crumb"
                  aria-current={current ? "page" : undefined}
                  title={segment.name.length > 0 ? truncateMiddle(segment.name, 200) : undefined}
                  onClick={() => props.onNavigate(segment.prefix)}
                >
                  {truncateMiddle(segment.name, 80)}
                </button>
              </li>
            );
          })}
        </ol>
      </nav>
      {props.accountLabel && (
        <span className="toolbar__meta crumbs__account" data-testid="current-account" title={props.accountLabel}>
          {props.accountLabel}
        </span>
      )}
    </div>
  );
}
