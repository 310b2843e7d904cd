import { act } from "react";
import { createRoot } from "react-dom/client";

/** Test aid: runs `useValue` in a component of its own; `value` is what its latest render gave. */
export async function renderHook<T>(useValue: () => T) {
  const root = createRoot(document.createElement("div"));
  let latest!: T;
  function Probe() {
    latest = useValue();
    return null;
  }
  await act(async () => root.render(<Probe />));
  return {
    get value() {
      return latest;
    },
    unmount: () => act(async () => root.unmount()),
  };
}
