// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { PaneNote, paneNoteShownMs } from "../../src/panes/PaneNote";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const shown = () => screen.queryByTestId("pane-note-shown")?.textContent ?? null;

describe("PaneNote", () => {
  it("shows a note once: a pane mounted again later keeps it in the status line only", () => {
    vi.useFakeTimers({ now: 50_000 });
    const note = { text: "Queued 1 item for upload.", seq: 1, at: 50_000 };
    const first = render(<PaneNote {...note} />);
    expect(shown()).toBe(note.text);
    act(() => vi.advanceTimersByTime(paneNoteShownMs));
    expect(shown()).toBeNull();
    first.unmount();
    // Split view toggled, or back from the sync view, minutes later.
    vi.setSystemTime(50_000 + 120_000);
    render(<PaneNote {...note} />);
    expect(shown()).toBeNull();
    expect(screen.getByTestId("pane-action-note").textContent).toBe(note.text);
  });

  it("keeps only the rest of its time when the pane is mounted again while it shows", () => {
    vi.useFakeTimers({ now: 10_000 });
    const note = { text: "Copied the key.", seq: 3, at: 10_000 - (paneNoteShownMs - 1000) };
    render(<PaneNote {...note} />);
    expect(shown()).toBe(note.text);
    act(() => vi.advanceTimersByTime(1000));
    expect(shown()).toBeNull();
  });
});
