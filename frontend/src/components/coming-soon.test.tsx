import { renderToStaticMarkup } from "react-dom/server";
import { expect, it } from "vitest";
import ChatsPage from "@/app/(dashboard)/chats/page";
import SettingsPage from "@/app/(dashboard)/settings/page";
import TasksPage from "@/app/(dashboard)/tasks/page";
import WorkflowPage from "@/app/(dashboard)/workflow/page";

it.each([
  ["/chats", ChatsPage],
  ["/tasks", TasksPage],
  ["/workflow", WorkflowPage],
  ["/settings", SettingsPage],
])("%s shows the placeholder, which promises no release date", (_, Page) => {
  const page = new DOMParser().parseFromString(renderToStaticMarkup(<Page />), "text/html").body;
  const lines = [...page.querySelectorAll("li")].map((line) => line.textContent);
  expect(lines).toEqual([
    "Coming soon",
    "Development in progress",
    "This feature will be available in an upcoming update",
  ]);
  expect(page.textContent).not.toMatch(/release|20\d\d/i);
  expect(page.querySelector("h1")!.textContent).toBe("This Feature is Coming Soon");
  expect(page.querySelector('a[href="/"]')!.textContent).toBe("Back to Dashboard");
});
