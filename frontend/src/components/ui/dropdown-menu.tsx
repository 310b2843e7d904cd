"use client";

import * as React from "react";
import { cn } from "@/lib/utils";
import { useDismiss } from "./use-dismiss";

interface MenuContext {
  close: () => void;
}

const MenuContext = React.createContext<MenuContext>({ close: () => {} });

/**
 * A button with a floating panel of items under it. The panel closes when an item is chosen, on Escape and on a
 * press outside it.
 */
export function DropdownMenu({
  trigger,
  children,
  align = "start",
  className,
}: {
  /** renders the button; gets what opens and closes the panel */
  trigger: (props: { onClick: () => void; "aria-expanded": boolean; "aria-haspopup": "menu" }) => React.ReactNode;
  children: React.ReactNode;
  align?: "start" | "end";
  className?: string;
}) {
  const [open, setOpen] = React.useState(false);
  const root = React.useRef<HTMLDivElement>(null);

  const close = React.useCallback(() => setOpen(false), []);
  useDismiss(root, open, close);

  const context = React.useMemo(() => ({ close }), [close]);

  return (
    <div ref={root} className="relative inline-block">
      {trigger({ onClick: () => setOpen((was) => !was), "aria-expanded": open, "aria-haspopup": "menu" })}
      {open && (
        <div
          role="menu"
          className={cn(
            "absolute top-full z-50 mt-1 min-w-[12rem] rounded-md border border-gray-700 bg-gray-900 p-1 text-gray-200 shadow-lg",
            align === "end" ? "right-0" : "left-0",
            className,
          )}
        >
          <MenuContext.Provider value={context}>{children}</MenuContext.Provider>
        </div>
      )}
    </div>
  );
}

export function DropdownMenuItem({ className, onClick, ...props }: React.ComponentProps<"button">) {
  const { close } = React.useContext(MenuContext);
  return (
    <button
      type="button"
      role="menuitem"
      className={cn(
        "flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm hover:bg-gray-800 " +
          "focus-visible:bg-gray-800 focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50 " +
          "[&_svg]:size-4 [&_svg]:shrink-0",
        className,
      )}
      onClick={(event) => {
        close();
        onClick?.(event);
      }}
      {...props}
    />
  );
}
