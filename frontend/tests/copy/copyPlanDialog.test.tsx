// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { CopyPlanDialog, type CopyPlanDialogProps } from "../../src/copy/CopyPlanDialog";
import type { CopyPlan } from "../../src/ipc/types";

afterEach(cleanup);

const plan = (over: Partial<CopyPlan> = {}): CopyPlan => ({
  copyPlanId: "cpl-1",
  operation: "Copy",
  route: "ServerSide",
  needsConfirmation: true,
  objectCount: 8,
  totalBytes: 12_000_000,
  existingAtDestination: 0,
  unavailableCount: 0,
  sampleKeys: ["k1", "k2", "k3", "k4", "k5", "k6", "k7"],
  ...over,
});

function show(over: Partial<CopyPlanDialogProps> = {}) {
  const props: CopyPlanDialogProps = {
    plan: plan(),
    operation: "Copy",
    sourceVersioning: "Unversioned",
    sourceLabel: "photos (bucket root) \u00B7 Work",
    destinationLabel: "archive/in/ \u00B7 Home",
    pickedCount: 3,
    policy: "Ask",
    onPolicyChange: vi.fn(),
    submitting: false,
    onConfirm: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  const utils = render(<CopyPlanDialog {...props} />);
  return { ...utils, props, again: (next: Partial<CopyPlanDialogProps>) => utils.rerender(<CopyPlanDialog {...props} {...next} />) };
}
const dialog = () => screen.getByRole("dialog");
const text = (id: string) => screen.queryByTestId(id)?.textContent ?? null;

describe("CopyPlanDialog", () => {
  it("waits for the plan with the picked count and a disabled confirm", () => {
    show({ plan: null, operation: "Move" });
    expect(screen.getByRole("heading").textContent).toBe("Move 3 items to the other pane?");
    expect(dialog().textContent).toContain("Working out exactly what would be moved\u2026");
    expect(screen.getByRole("status").textContent).toBe("Working out what will be moved\u2026");
    expect((screen.getByRole("button", { name: "Move" }) as HTMLButtonElement).disabled).toBe(true);
  });

  const notices: [string, Partial<CopyPlan>, CopyPlanDialogProps["sourceVersioning"], Record<string, string | null>][] = [
    [
      "a copy inside S3",
      {},
      "Unversioned",
      { "move-removal-notice": null, "copy-relay-notice": null, "copy-unavailable-notice": null, "copy-existing": null, "copy-conflict-policy": null },
    ],
    [
      "a move between accounts, from a versioned bucket, with one unavailable object",
      { operation: "Move", route: "ViaThisComputer", unavailableCount: 1 },
      "Suspended",
      {
        "move-removal-notice":
          "Once each copy is verified, the original is removed from the source. The source bucket keeps versions, so removing an object adds a delete marker and the original version stays recoverable.",
        "copy-relay-notice": "About 12 MB will be downloaded and uploaded again through this computer.",
        "copy-unavailable-notice":
          "At least 1 object cannot be moved \u2014 encrypted with a customer-supplied key, or in an archive storage class that has not been restored. It is still queued, and will fail individually with the reason. Its original will be left where it is.",
      },
    ],
    [
      "a copy with unavailable objects",
      { unavailableCount: 2, existingAtDestination: 2 },
      null,
      {
        "copy-unavailable-notice":
          "At least 2 objects cannot be copied \u2014 encrypted with a customer-supplied key, or in an archive storage class that has not been restored. They are still queued, and will fail individually with the reason.",
        "copy-existing": "2",
      },
    ],
  ];
  it.each(notices)("%s", (_name, over, versioning, wanted) => {
    show({ plan: plan(over), sourceVersioning: versioning });
    for (const [id, value] of Object.entries(wanted)) expect([id, text(id)]).toEqual([id, value]);
  });

  it("describes the route of each kind of plan", () => {
    const cases: [Partial<CopyPlan>, string][] = [
      [{}, "The copy happens inside S3: no object bytes pass through this computer."],
      [{ route: "ViaThisComputer" }, "The source and the destination are in different accounts, so this copy goes through this computer: it uses your own internet connection, and AWS may charge you for the data transfer."],
      [{ operation: "Move" }, "Each object is copied, the copy is checked against the original, and only then is the original removed from the source. The copy happens inside S3: no object bytes pass through this computer."],
    ];
    for (const [over, description] of cases) {
      cleanup();
      show({ plan: plan(over) });
      expect(dialog().getAttribute("aria-describedby") && document.getElementById(dialog().getAttribute("aria-describedby")!)?.textContent).toBe(description);
    }
  });

  it("lists six sample keys and how many more the plan holds", () => {
    show();
    expect(screen.getByTestId("copy-sample-keys").textContent).toBe("k1k2k3k4k5k6and 2 more");
    expect(text("copy-object-count")).toBe("8");
    expect(text("copy-total-bytes")).toBe("12 MB");
  });

  it("asks before replacing, and Cancel returns to the plan", () => {
    const { props } = show({ plan: plan({ operation: "Move", existingAtDestination: 2 }), policy: "Overwrite" });
    expect(screen.getAllByRole("radio").map((r) => (r as HTMLInputElement).value)).toEqual(["Ask", "Skip", "Rename", "Overwrite"]);
    fireEvent.click(screen.getByRole("button", { name: "Continue\u2026" }));
    expect(props.onConfirm).not.toHaveBeenCalled();
    expect(screen.getByRole("heading").textContent).toBe("Replace 2 objects at the destination?");
    expect(dialog().textContent).toContain("Moving from photos (bucket root) \u00B7 Work");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("heading").textContent).toBe("Move 8 objects to the other pane?");
    fireEvent.click(screen.getByRole("button", { name: "Continue\u2026" }));
    fireEvent.click(screen.getByRole("button", { name: "Replace 2" }));
    expect(props.onConfirm).toHaveBeenCalledWith(true);
  });

  it("confirms other policies at once, and locks everything while the request is sent", () => {
    const { props, again } = show({ plan: plan({ existingAtDestination: 1 }) });
    fireEvent.click(screen.getByRole("radio", { name: /^Skip them/ }));
    expect(props.onPolicyChange).toHaveBeenCalledWith("Skip");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(props.onConfirm).toHaveBeenCalledWith(false);
    again({ submitting: true });
    const cancel = screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement;
    expect([cancel.disabled, cancel.title]).toEqual([true, "The copy has been sent."]);
    expect((screen.getByRole("button", { name: "Copy" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByRole("radio").every((r) => (r as HTMLInputElement).disabled)).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();
  });
});
