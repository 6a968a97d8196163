// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { LocationsDialog } from "../../src/accounts/LocationsDialog";
import { ownText } from "../../src/format";
import type { ManualLocation } from "../../src/ipc/types";

afterEach(cleanup);

const existing: ManualLocation[] = [
  { locationId: "loc-1", bucket: "photos", prefix: "", region: null },
  { locationId: "loc-2", bucket: "logs", prefix: "2026/", region: "eu-west-1" },
];

function openDialog(onSave = vi.fn(async () => existing), initialMode: "list" | "add" = "add", locations = existing) {
  render(<LocationsDialog locations={locations} accountLabel={ownText("Work")} initialMode={initialMode} onSave={onSave} onClose={() => {}} />);
  return onSave;
}
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe("LocationsDialog", () => {
  it("a pasted s3:// address fills bucket and folder, and adding sends the whole list with the new one last", async () => {
    const onSave = openDialog();
    fireEvent.change(input("Bucket"), { target: { value: "s3://my-bucket/reports/2026" } });
    expect(input("Bucket").value).toBe("my-bucket");
    expect(input("Folder (prefix)").value).toBe("reports/2026/");
    fireEvent.click(screen.getByRole("button", { name: "Add location" }));
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave).toHaveBeenCalledWith([
      { locationId: "loc-1", bucket: "photos", prefix: "", region: null },
      { locationId: "loc-2", bucket: "logs", prefix: "2026/", region: "eu-west-1" },
      { locationId: null, bucket: "my-bucket", prefix: "reports/2026/", region: null },
    ]);
    await screen.findByRole("dialog", { name: "Manage locations" });
    expect(screen.getByRole("status").textContent).toBe("Location added.");
  });

  it("an address that names a prefix while the folder holds text is kept as typed with the error", () => {
    openDialog();
    fireEvent.change(input("Folder (prefix)"), { target: { value: "x" } });
    fireEvent.change(input("Bucket"), { target: { value: "arn:aws:s3:::my-bucket/logs" } });
    expect(input("Bucket").value).toBe("arn:aws:s3:::my-bucket/logs");
    expect(screen.getByRole("alert").textContent).toBe("That path already names a prefix. Clear the prefix field, or paste the bucket name on its own.");
  });

  it("bucket/folder typed by hand splits when the field is left", () => {
    openDialog();
    fireEvent.change(input("Bucket"), { target: { value: "my-bucket/logs" } });
    expect(input("Bucket").value).toBe("my-bucket/logs");
    fireEvent.blur(input("Bucket"));
    expect(input("Bucket").value).toBe("my-bucket");
    expect(input("Folder (prefix)").value).toBe("logs/");
  });

  it("refuses a duplicate and the 101st location locally", async () => {
    const onSave = openDialog();
    fireEvent.change(input("Bucket"), { target: { value: "logs" } });
    fireEvent.change(input("Folder (prefix)"), { target: { value: "/2026" } });
    fireEvent.click(screen.getByRole("button", { name: "Add location" }));
    expect(screen.getByRole("alert").textContent).toBe("That bucket and prefix are already in this account's locations.");
    cleanup();
    const many = Array.from({ length: 100 }, (_, i) => ({ locationId: `l${i}`, bucket: `bucket-${i}`, prefix: "", region: null }));
    const second = openDialog(vi.fn(async () => many), "add", many);
    fireEvent.change(input("Bucket"), { target: { value: "fresh" } });
    fireEvent.click(screen.getByRole("button", { name: "Add location" }));
    await screen.findByText("An account can hold at most 100 locations.");
    expect(onSave).not.toHaveBeenCalled();
    expect(second).not.toHaveBeenCalled();
  });

  it("a core refusal on another entry's field is a form error", async () => {
    const onSave = vi.fn(async () => {
      throw { kind: "InvalidInput", field: "locations[0].bucket", message: "Bad bucket." };
    });
    openDialog(onSave, "list");
    fireEvent.click(screen.getByRole("button", { name: "Edit logs/2026" }));
    fireEvent.click(screen.getByRole("button", { name: "Save location" }));
    await screen.findByText("That value will not work");
    expect(screen.queryByText("Bad bucket.", { selector: ".field__error" })).toBeNull();
  });

  it("a core refusal on the edited entry's field shows under that field; on removal as the form error", async () => {
    const refusal = { kind: "InvalidInput", field: "locations[1].region", message: "Unknown region." };
    const onSave = vi.fn(async () => {
      throw refusal;
    });
    openDialog(onSave, "list");
    fireEvent.click(screen.getByRole("button", { name: "Edit logs/2026" }));
    fireEvent.change(input("Region"), { target: { value: "eu-west-9" } });
    fireEvent.click(screen.getByRole("button", { name: "Save location" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Unknown region.");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove logs/2026" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove location" }));
    await screen.findByText("That value will not work");
    expect(onSave).toHaveBeenLastCalledWith([{ locationId: "loc-1", bucket: "photos", prefix: "", region: null }]);
  });

  it.each([
    ["the list's Add location", [], "Bucket"],
    ["an Edit", ["Edit logs/2026"], "Bucket"],
    ["a Remove", ["Remove photos"], "Cancel"],
    ["the form's Cancel, back to the list", ["Add location", "Cancel"], "Close"],
  ])("each view takes its first focus: %s", (_name, steps, focused) => {
    openDialog(vi.fn(async () => existing), "list");
    const buttons = steps.length === 0 ? ["Add location"] : steps;
    for (const name of buttons) {
      const button = screen.getByRole("button", { name });
      button.focus();
      fireEvent.click(button);
    }
    const active = document.activeElement as HTMLElement;
    expect(active.getAttribute("aria-label") ?? (active as HTMLInputElement).labels?.[0]?.textContent ?? active.textContent).toBe(focused);
  });
});
