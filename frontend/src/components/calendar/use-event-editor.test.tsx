import * as React from "react";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { demoEvents, type EventDraft } from "@/lib/calendar/store";
import { renderHook } from "@/lib/render.testing";
import { useEventEditor } from "./use-event-editor";

/** The editor's hook with its opening and draft under the test's control. */
function useOpened() {
  const [opened, open] = React.useState<{ isOpen: boolean; draft?: EventDraft }>({ isOpen: true });
  return { open, editor: useEventEditor(opened.isOpen, opened.draft) };
}

let hook: Awaited<ReturnType<typeof renderHook<ReturnType<typeof useOpened>>>>;
const editor = () => hook.value.editor;
const clientCall = demoEvents(new Date(2026, 11, 17))[2];

beforeEach(async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  hook = await renderHook(useOpened);
});

afterEach(async () => {
  await hook.unmount();
});

describe("the event editor's state", () => {
  it("starts each opening afresh: a new hour-long event, with the draft laid over it", async () => {
    await act(async () => hook.value.open({ isOpen: true, draft: clientCall }));
    await act(async () => editor().setAttendeeName("Priya"));
    expect(editor().event).toMatchObject({ id: "3", title: "Client Call" });
    await act(async () => hook.value.open({ isOpen: false }));
    await act(async () => hook.value.open({ isOpen: true }));
    const { event } = editor();
    expect(event).toMatchObject({ title: "", allDay: false, attendees: [], color: "#2563eb" });
    expect(event.id).toBeUndefined();
    expect(event.end!.getTime() - event.start!.getTime()).toBe(60 * 60 * 1000);
    expect(editor().attendeeName).toBe("");
  });

  it.each([
    ["no title", "title", ""],
    ["a cleared start", "start", null],
    ["a cleared end", "end", null],
  ] as const)("has nothing to save with %s", async (_, key, value) => {
    await act(async () => editor().set("title", "Audit kick-off"));
    expect(editor().finished()).toMatchObject({ id: "", title: "Audit kick-off" });
    await act(async () => editor().set(key, value));
    expect(editor().finished()).toBeNull();
  });
});
