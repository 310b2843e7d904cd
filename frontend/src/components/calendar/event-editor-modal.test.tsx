import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { demoEvents, draftForRange, type EventDraft } from "@/lib/calendar/store";
import { render } from "@/lib/render.testing";
import { EventEditorModal } from "./event-editor-modal";

let host: HTMLElement;
let unmount: () => Promise<void>;
const onClose = vi.fn();
const onSave = vi.fn();
const onDelete = vi.fn();

async function show(initialEvent?: EventDraft, withDelete = false) {
  ({ host, unmount } = await render(
    <EventEditorModal
      isOpen
      onClose={onClose}
      initialEvent={initialEvent}
      onSave={onSave}
      onDelete={withDelete ? onDelete : undefined}
    />,
  ));
}

const field = <T extends HTMLElement = HTMLInputElement>(selector: string) => host.querySelector<T>(selector)!;
const button = (text: string) =>
  [...host.querySelectorAll("button")].find((candidate) => candidate.textContent?.trim() === text);

async function type(selector: string, value: string) {
  const input = field(selector);
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function click(element: Element) {
  await act(async () => element.dispatchEvent(new MouseEvent("click", { bubbles: true })));
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(async () => {
  await unmount();
  vi.clearAllMocks();
});

describe("EventEditorModal", () => {
  const clientCall = demoEvents(new Date(2026, 11, 17))[2];

  it("does nothing on Save while the title is empty", async () => {
    await show();
    expect(host.querySelector("h2")!.textContent).toBe("New Event");
    await click(button("Save")!);
    expect(onSave).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ["whole days", new Date(2026, 11, 1), new Date(2026, 11, 2), true, "2026-12-01T00:00"],
    ["a time range", new Date(2026, 11, 1, 10), new Date(2026, 11, 1, 11, 30), false, "2026-12-01T10:00"],
  ])("starts a new event from %s", async (_, start, end, allDay, shownStart) => {
    await show(draftForRange({ start, end }));
    expect(field("#event-start").value).toBe(shownStart);
    expect(field('input[type="checkbox"]').checked).toBe(allDay);
    expect(button("Delete")).toBeUndefined();
    await type("#event-title", "Audit kick-off");
    await click(button("Save")!);
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ title: "Audit kick-off", start, end, allDay }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("moves an existing event to the times typed", async () => {
    await show(clientCall, true);
    expect(host.querySelector("h2")!.textContent).toBe("Edit Event");
    await type("#event-start", "2026-12-19T15:00");
    await type("#event-end", "2026-12-19T16:15");
    await click(button("Save")!);
    expect(onSave).toHaveBeenCalledWith(
      expect.objectContaining({
        id: "3",
        title: "Client Call",
        start: new Date(2026, 11, 19, 15),
        end: new Date(2026, 11, 19, 16, 15),
      }),
    );
  });

  it("deletes an existing event by its id and closes", async () => {
    await show(clientCall, true);
    await click(button("Delete")!);
    expect(onDelete).toHaveBeenCalledWith("3");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("adds an attendee addressed by the name's words and removes it again", async () => {
    await show();
    await type("#event-attendee", "Priya Sharma");
    await click(field('[aria-label="Add attendee"]'));
    expect(host.textContent).toContain("priya.sharma@example.com");
    expect(field("#event-attendee").value).toBe("");
    await click(field('[aria-label="Remove Priya Sharma"]'));
    expect(host.textContent).not.toContain("priya.sharma@example.com");
  });

  it.each([
    ["Escape", () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["a press outside the panel", () => document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }))],
  ])("closes on %s but not on a press inside", async (_, leave) => {
    await show();
    await act(async () => field("#event-title").dispatchEvent(new Event("pointerdown", { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    expect(document.body.style.overflow).toBe("hidden");
    await act(async () => leave());
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
