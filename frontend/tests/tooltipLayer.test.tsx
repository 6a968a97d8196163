// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { HELD_TITLE, TIP_DELAY_MS, TooltipLayer } from "../src/ui/TooltipLayer";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tip = () => document.querySelector<HTMLElement>(".page-tip")!;
const shown = () => !tip().hidden && tip().textContent;

// The layer learns of page changes from mutation observers, which report after the change.
const settle = () => act(async () => {
  await new Promise<void>((resolve) => queueMicrotask(resolve));
});

function hover(element: Element, x = 100, y = 100) {
  fireEvent.mouseOver(element, { clientX: x, clientY: y });
}

function leave(element: Element, to: Element = document.body) {
  fireEvent.mouseOut(element, { relatedTarget: to });
  fireEvent.mouseOver(to, { clientX: 0, clientY: 0 });
}

function Page({ reason }: { reason?: string }) {
  const [dialog, setDialog] = useState(false);
  return (
    <>
      <button type="button" title="Add account" data-testid="add" onClick={() => setDialog(true)}>
        <span data-testid="inner">+</span>
      </button>
      <button type="button" title={reason} data-testid="reason">
        Split
      </button>
      <div data-testid="plain">plain</div>
      {dialog && <div role="dialog" aria-modal="true">Add account</div>}
      <TooltipLayer />
    </>
  );
}

describe("TooltipLayer", () => {
  it("holds the title aside while hovered, shows it after the delay and gives it back on leaving", () => {
    const { getByTestId } = render(<Page />);
    const button = getByTestId("add");
    hover(getByTestId("inner"));
    expect(button.hasAttribute("title")).toBe(false);
    expect(button.getAttribute(HELD_TITLE)).toBe("Add account");
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS - 50));
    expect(shown()).toBeFalsy();
    act(() => vi.advanceTimersByTime(60));
    expect(shown()).toBe("Add account");
    // Moving onto the button's own child keeps the same tip.
    fireEvent.mouseOut(getByTestId("inner"), { relatedTarget: button });
    fireEvent.mouseOver(button);
    expect(shown()).toBe("Add account");
    leave(button, getByTestId("plain"));
    expect(shown()).toBeFalsy();
    expect(button.getAttribute("title")).toBe("Add account");
    expect(button.hasAttribute(HELD_TITLE)).toBe(false);
  });

  it.each([
    ["pointerdown", (el: Element) => fireEvent.pointerDown(el)],
    ["keydown", (el: Element) => fireEvent.keyDown(el, { key: "a" })],
    ["scroll", () => fireEvent.scroll(document)],
    ["blur", () => fireEvent.blur(window)],
  ])("hides at once on %s and stays hidden until the pointer leaves", (_name, end) => {
    const { getByTestId } = render(<Page />);
    const button = getByTestId("add");
    hover(button);
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS));
    expect(shown()).toBe("Add account");
    end(button);
    expect(shown()).toBeFalsy();
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS * 3));
    expect(shown()).toBeFalsy();
    leave(button, getByTestId("plain"));
    hover(button);
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS));
    expect(shown()).toBe("Add account");
  });

  it("hides when a dialog opens, even one opened before the delay ends", async () => {
    const { getByTestId } = render(<Page />);
    const button = getByTestId("add");
    hover(button);
    act(() => button.click());
    await settle();
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS * 2));
    expect(shown()).toBeFalsy();
  });

  it("follows a title React rewrites or removes while hovered", async () => {
    const { getByTestId, rerender } = render(<Page reason="Too narrow" />);
    const button = getByTestId("reason");
    hover(button);
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS));
    expect(shown()).toBe("Too narrow");

    rerender(<Page reason="Still too narrow" />);
    await settle();
    expect(button.hasAttribute("title")).toBe(false);
    expect(shown()).toBe("Still too narrow");
    leave(button);
    expect(button.getAttribute("title")).toBe("Still too narrow");

    hover(button);
    rerender(<Page />);
    expect(shown()).toBeFalsy();
    leave(button);
    expect(button.hasAttribute("title")).toBe(false);
    expect(button.hasAttribute(HELD_TITLE)).toBe(false);
  });

  it("stays inside the window, lets the pointer through and sits below dialogs and menus", () => {
    const { getByTestId } = render(<Page />);
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      width: 200, height: 30, left: 0, top: 0, right: 200, bottom: 30, x: 0, y: 0, toJSON: () => ({}),
    } as DOMRect);
    hover(getByTestId("add"), window.innerWidth - 10, window.innerHeight - 10);
    act(() => vi.advanceTimersByTime(TIP_DELAY_MS));
    box.mockRestore();
    const left = Number.parseFloat(tip().style.left);
    const top = Number.parseFloat(tip().style.top);
    expect(left + 200).toBeLessThanOrEqual(window.innerWidth);
    expect(top + 30).toBeLessThanOrEqual(window.innerHeight);
    expect(left).toBeGreaterThanOrEqual(0);
    expect(Number(tip().style.zIndex)).toBeLessThan(10);
  });
});
