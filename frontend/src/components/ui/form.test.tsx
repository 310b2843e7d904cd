import { renderToStaticMarkup } from "react-dom/server";
import { useForm } from "react-hook-form";
import { describe, expect, it } from "vitest";
import { Form, FormControl, FormDescription, FormField, FormItem, FormLabel, FormMessage } from "./form";

type Values = { email: string; name: string };

function EmailForm({ error, message }: { error?: string; message?: string }) {
  const form = useForm<Values>({ defaultValues: { email: "", name: "" } });
  if (error) {
    form.setError("email", { type: "manual", message: error });
  }
  return (
    <Form {...form}>
      <FormField
        control={form.control}
        name="email"
        render={({ field }) => (
          <FormItem>
            <FormLabel>E-mail</FormLabel>
            <FormControl>
              <input {...field} />
            </FormControl>
            <FormDescription>Used to sign in.</FormDescription>
            <FormMessage>{message}</FormMessage>
          </FormItem>
        )}
      />
      <FormField
        control={form.control}
        name="name"
        render={({ field }) => (
          <FormItem>
            <FormControl>
              <input {...field} />
            </FormControl>
          </FormItem>
        )}
      />
    </Form>
  );
}

function render(props: Parameters<typeof EmailForm>[0] = {}) {
  const doc = new DOMParser().parseFromString(renderToStaticMarkup(<EmailForm {...props} />), "text/html");
  const [email, name] = Array.from(doc.querySelectorAll("input"));
  const label = doc.querySelector("label")!;
  const itemId = email.id.replace(/-form-item$/, "");
  return { doc, email, name, label, itemId };
}

describe("Form bindings", () => {
  it("ties label, control and description together through the item's id", () => {
    const { doc, email, name, label, itemId } = render();
    expect(email.id).toBe(`${itemId}-form-item`);
    expect(label.getAttribute("for")).toBe(email.id);
    expect(doc.getElementById(`${itemId}-form-item-description`)?.textContent).toBe("Used to sign in.");
    expect(email.getAttribute("aria-describedby")).toBe(`${itemId}-form-item-description`);
    // every item has an id of its own
    expect(name.id).toMatch(/-form-item$/);
    expect(name.id).not.toBe(email.id);
  });

  it("shows nothing for the message and marks nothing invalid while the field has no error", () => {
    const { doc, email, label, itemId } = render();
    expect(email.hasAttribute("aria-invalid")).toBe(false);
    expect(doc.getElementById(`${itemId}-form-item-message`)).toBeNull();
    expect(label.className).not.toContain("text-destructive");
  });

  it("announces the field's error through the control, the message and the label", () => {
    const { doc, email, label, itemId } = render({ error: "Enter a valid e-mail", message: "ignored" });
    expect(email.getAttribute("aria-invalid")).toBe("true");
    expect(email.getAttribute("aria-describedby")).toBe(
      `${itemId}-form-item-description ${itemId}-form-item-message`,
    );
    const message = doc.getElementById(`${itemId}-form-item-message`);
    expect(message?.textContent).toBe("Enter a valid e-mail");
    expect(message?.className).toContain("text-destructive");
    expect(label.className).toContain("text-destructive");
  });

  it("shows the given text when the field has no error", () => {
    const { doc, email, itemId } = render({ message: "Required" });
    expect(doc.getElementById(`${itemId}-form-item-message`)?.textContent).toBe("Required");
    // a hint is not an error: the control stays valid and is not described by it
    expect(email.hasAttribute("aria-invalid")).toBe(false);
    expect(email.getAttribute("aria-describedby")).toBe(`${itemId}-form-item-description`);
  });
});
