import "../../src/styles/app.css";
import "../../src/panes/panes.css";
import { StrictMode, useEffect, useState, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { ErrorNotice } from "../../src/errors/ErrorNotice";
import type { CoreError } from "../../src/ipc/errors";
import { bucketsList } from "../../src/ipc/commands";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import { ConfirmDialog } from "../../src/ui/ConfirmDialog";
import { MenuButton } from "../../src/ui/MenuButton";
import { Modal } from "../../src/ui/Modal";
import { SkeletonRows } from "../../src/ui/SkeletonRows";
import { narrowWindowQuery, useMediaQuery } from "../../src/ui/useMediaQuery";

// Keys that escape a component reach this window listener; the tests read the count.
let windowKeys = 0;
window.addEventListener("keydown", (event) => {
  if (event.key === "Escape") document.body.dataset.windowEscapes = String(++windowKeys);
});

function ModalCase() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" data-testid="before">Before</button>
      <button type="button" className="btn" data-testid="opener" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <Modal
          title="Rename object"
          description="Pick a new name."
          onClose={() => setOpen(false)}
          footer={
            <>
              <button type="button" className="btn" data-testid="cancel" onClick={() => setOpen(false)}>
                Cancel
              </button>
              <button type="button" className="btn btn--primary" data-testid="save">
                Save
              </button>
            </>
          }
        >
          <label className="field">
            <span className="field__label">Name</span>
            <input data-testid="name" data-autofocus />
          </label>
          <button type="button" className="btn" data-testid="hidden-button" hidden>
            Not rendered
          </button>
        </Modal>
      )}
      <button type="button" data-testid="after">After</button>
    </>
  );
}

function LockedCase() {
  return (
    <ConfirmDialog
      title="Deleting"
      scope="3 objects in b"
      confirmLabel="Delete"
      destructive
      hideConfirm
      cancelDisabled
      cancelDisabledReason="The delete is running."
      onConfirm={() => {}}
      onClose={() => {
        document.body.dataset.closed = "yes";
      }}
    />
  );
}

// A dialog whose own controls change under the focus: a tab strip taken out of the tab order
// and a button that disables itself while it works.
function TrapCase() {
  const [open, setOpen] = useState(true);
  const [busy, setBusy] = useState(false);
  const [tab, setTab] = useState(0);
  return (
    <>
      <button type="button" data-testid="behind">Behind</button>
      {open && (
        <Modal
          title="Trap"
          onClose={() => setOpen(false)}
          footer={
            <button type="button" className="btn" data-testid="work" disabled={busy} onClick={() => setBusy(true)}>
              Work
            </button>
          }
        >
          <input data-testid="first" data-autofocus />
          <div role="tablist" aria-label="Tabs">
            {["One", "Two"].map((label, i) => (
              <button key={label} type="button" role="tab" data-testid={`tab-${i}`} aria-selected={tab === i} tabIndex={tab === i ? 0 : -1} onClick={() => setTab(i)}>
                {label}
              </button>
            ))}
          </div>
          <button type="button" data-testid="last-unreachable" tabIndex={-1}>
            Not in the order
          </button>
        </Modal>
      )}
      <p data-testid="state">{open ? "open" : "closed"}</p>
    </>
  );
}

function MenuCase() {
  const [chosen, setChosen] = useState("");
  return (
    <>
      <MenuButton
        label="Sort"
        menuLabel="Sort by"
        className="btn"
        items={[
          { id: "none", label: "Unavailable", enabled: false },
          { id: "name", label: "Name", checked: true, shortcut: "Ctrl+1" },
          { id: "size", label: "Size", checked: false },
          { id: "skip", label: "Skipped", enabled: false },
          { id: "date", label: "Date" },
        ]}
        onSelect={setChosen}
      />
      <p data-testid="chosen">{chosen}</p>
      <button type="button" data-testid="elsewhere">Elsewhere</button>
    </>
  );
}

function NoticeCase() {
  const [error, setError] = useState<CoreError | null>(null);
  const [result, setResult] = useState("");
  const load = () =>
    bucketsList({ accountContextId: "acct-1" }).then(
      (buckets) => {
        setError(null);
        setResult(`${buckets.length} buckets`);
      },
      (err: CoreError) => setError(err),
    );
  useEffect(() => {
    void load();
  }, []);
  return (
    <>
      {error && <ErrorNotice error={error} onRetry={() => void load()} />}
      <p data-testid="result">{result}</p>
    </>
  );
}

function LayoutCase() {
  const params = new URLSearchParams(location.search);
  const noSidebar = params.get("sidebar") === "closed";
  const details = params.get("details") === "open";
  // As in a pane: a narrow window lays the details over the listing, not beside it.
  const narrow = useMediaQuery(narrowWindowQuery);
  const panel = details && (
    <aside className="details" data-testid="details">
      Details
    </aside>
  );
  const body = ["shell__body", noSidebar && "shell__body--no-sidebar", details && "shell__body--with-details"]
    .filter(Boolean)
    .join(" ");
  return (
    <div className="shell">
      <div className={body} data-testid="body">
        <aside className="sidebar" hidden={noSidebar} data-testid="sidebar">
          <div className="sidebar__section">Accounts</div>
        </aside>
        <div className="main" data-testid="main">
          <div data-pane-body="">
            <div className="objects">
              <div className="row" role="row" aria-selected="true" data-testid="selected">
                <span className="row__name">selected.txt</span>
              </div>
              <div className="row" role="row" data-testid="plain">
                <span className="row__name">plain.txt</span>
              </div>
              <SkeletonRows count={2} label="Loading" />
            </div>
            {narrow && panel}
          </div>
        </div>
        {!narrow && panel}
      </div>
    </div>
  );
}

const cases: Record<string, () => ReactElement> = {
  modal: ModalCase,
  trap: TrapCase,
  locked: LockedCase,
  menu: MenuCase,
  notice: NoticeCase,
  layout: LayoutCase,
};

let bucketCalls = 0;
installFakeBridge({
  buckets_list: () => {
    bucketCalls++;
    if (bucketCalls === 1) throw { kind: "Throttled", retryAfterMs: 2500, message: "Slow down\u202E please." };
    return [{ name: "b", region: null, createdAt: 0 }];
  },
});

const name = new URLSearchParams(location.search).get("case") ?? "";
const Case = cases[name];
createRoot(document.getElementById("root")!).render(<StrictMode>{Case ? <Case /> : <p>Unknown case</p>}</StrictMode>);
