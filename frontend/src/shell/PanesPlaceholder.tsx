import { useEffect, useState } from "react";
import { truncateMiddle } from "../format";
import { EmptyState } from "../ui/EmptyState";
import { panesColumns } from "./splitView";
import { emptyPlace, type PaneId, type PanePlace, type WorkspaceProps } from "./workspace";

const paneNames: Record<PaneId, string> = { a: "Left pane", b: "Right pane" };

/** Stands in for the panes until their own component is in the tree: shows where each pane is. */
export function PanesPlaceholder(props: WorkspaceProps) {
  const { open, onPlace } = props;
  const [places, setPlaces] = useState<Record<PaneId, PanePlace>>({ a: emptyPlace, b: emptyPlace });
  useEffect(() => {
    if (!open) return;
    setPlaces((old) => ({ ...old, ...open.targets }));
    for (const [id, place] of Object.entries(open.targets) as [PaneId, PanePlace][]) onPlace(id, place);
  }, [open, onPlace]);
  const pane = (id: PaneId) => (
    <section
      key={id}
      className={props.split.on && props.split.activeId === id ? "pane pane--active" : "pane"}
      data-pane={id}
      aria-label={paneNames[id]}
      aria-current={props.split.on && props.split.activeId === id ? true : undefined}
      tabIndex={-1}
      onMouseDown={() => props.split.activate(id)}
      onFocus={() => props.split.activate(id)}
    >
      <PaneBody {...props} place={places[id]} />
    </section>
  );
  if (!props.split.on) return <main className="main">{pane("a")}</main>;
  return (
    <main className="panes" ref={(el) => el?.style.setProperty("grid-template-columns", panesColumns(props.split.ratio))}>
      {pane("a")}
      <div className="pane-divider" role="separator" aria-orientation="vertical" aria-label="Resize panes" />
      {pane("b")}
    </main>
  );
}

function PaneBody(props: WorkspaceProps & { place: PanePlace }) {
  const { place } = props;
  if (props.firstRun) {
    return (
      <EmptyState icon="account" title="Add an account to start" testId="first-run" hint="Quorvane browses S3 with the credentials you add.">
        <button type="button" className="btn btn--primary" onClick={props.onAddAccount}>
          Add account
        </button>
      </EmptyState>
    );
  }
  if (!place.accountContextId) return <EmptyState icon="account" title="Choose an account in the sidebar" />;
  if (!place.bucket) return <EmptyState icon="bucket" title="Choose a bucket in the sidebar" />;
  return <EmptyState icon="folder-open" title={truncateMiddle(place.bucket, 120)} hint={truncateMiddle(place.prefix, 120)} />;
}
