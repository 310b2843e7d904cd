import * as React from "react";
import { act } from "react";
import { createRoot } from "react-dom/client";

/** Test aid: draws `element` in a host of its own in the document; `unmount` takes both away again. */
export async function render(element: React.ReactNode) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(element));
  return {
    host,
    unmount: async () => {
      await act(async () => root.unmount());
      host.remove();
    },
  };
}

/** Test aid: runs `useValue` in a component of its own; `value` is what its latest render gave. */
export async function renderHook<T>(useValue: () => T) {
  let latest!: T;
  function Probe() {
    latest = useValue();
    return null;
  }
  const { unmount } = await render(<Probe />);
  return {
    get value() {
      return latest;
    },
    unmount,
  };
}
