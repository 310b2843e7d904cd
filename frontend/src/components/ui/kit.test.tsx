import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Badge } from "./badge";
import { Button } from "./button";
import { Card } from "./card";
import { Input } from "./input";

function classesOf(markup: string): string[] {
  const element = new DOMParser().parseFromString(markup, "text/html").body.firstElementChild!;
  return element.className.split(" ");
}

describe("kit components let the caller's classes win", () => {
  it.each([
    { name: "Card", element: <Card className="bg-gray-800" />, kept: "bg-gray-800", dropped: "bg-card" },
    { name: "Card", element: <Card className="rounded-none" />, kept: "rounded-none", dropped: "rounded-xl" },
    { name: "Button", element: <Button className="bg-electric" />, kept: "bg-electric", dropped: "bg-primary" },
    { name: "Button", element: <Button size="sm" className="h-12" />, kept: "h-12", dropped: "h-8" },
    { name: "Input", element: <Input className="border-gray-700" />, kept: "border-gray-700", dropped: "border-input" },
    {
      name: "Badge",
      element: <Badge variant="outline" className="text-white" />,
      kept: "text-white",
      dropped: "text-foreground",
    },
  ])("$name: $kept replaces $dropped", ({ element, kept, dropped }) => {
    const classes = classesOf(renderToStaticMarkup(element));
    expect(classes).toContain(kept);
    expect(classes).not.toContain(dropped);
  });
});

describe("Button", () => {
  it("renders its one child with the button's look when asked to act as it", () => {
    const markup = renderToStaticMarkup(
      <Button asChild variant="link">
        <a href="/apps">Apps</a>
      </Button>,
    );
    const doc = new DOMParser().parseFromString(markup, "text/html");
    expect(doc.querySelector("button")).toBeNull();
    const link = doc.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("/apps");
    expect(link.className.split(" ")).toContain("text-primary");
  });

  it("falls back to the default variant and size", () => {
    const classes = classesOf(renderToStaticMarkup(<Button>Go</Button>));
    expect(classes).toEqual(expect.arrayContaining(["bg-primary", "h-9", "px-4"]));
  });
});
