import { act } from "react";
import { createRoot } from "react-dom/client";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { generatePresentation } from "@/lib/presentation/run";
import { PptReportButton } from "./ppt-report-button";

vi.mock("@/lib/presentation/run", () => ({ generatePresentation: vi.fn() }));
vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
const generate = vi.mocked(generatePresentation);

async function shown(props: { clientName: string; clientId: string }) {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement("div");
  const root = createRoot(host);
  const render = (current: typeof props) =>
    act(async () => root.render(<PptReportButton {...current} firmId="firm-1" />));
  await render(props);
  return { host, rerender: render };
}

describe("PptReportButton", () => {
  beforeEach(() => {
    vi.clearAllMocks();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("runs for the client of the moment it was pressed, busy until the file is handed over", async () => {
    let handOver!: () => void;
    generate.mockReturnValue(new Promise<void>((resolve) => (handOver = resolve)));
    const { host, rerender } = await shown({ clientName: "Acme", clientId: "client-1" });
    const button = host.querySelector("button")!;
    expect(button.textContent).toBe("Generate PPT Report");

    await act(async () => button.click());
    expect(button.textContent).toBe("Generating Report...");
    expect(button.disabled).toBe(true);
    await rerender({ clientName: "Other", clientId: "client-2" });
    await act(async () => handOver());

    expect(generate).toHaveBeenCalledTimes(1);
    expect(generate).toHaveBeenCalledWith({ clientId: "client-1", firmId: "firm-1", clientName: "Acme" });
    expect(toast.success).toHaveBeenCalledWith("Presentation saved as Tally Report.pptx");
    expect(button.textContent).toBe("Generate PPT Report");
    expect(button.disabled).toBe(false);
  });

  it("says what failed in the button's place, and runs again for the same client on a retry", async () => {
    generate.mockRejectedValueOnce(new Error("writer failed")).mockResolvedValueOnce(undefined);
    const { host } = await shown({ clientName: "Acme", clientId: "client-1" });
    await act(async () => host.querySelector("button")!.click());
    const alert = host.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain("The presentation could not be generated");
    expect(alert.textContent).toContain("writer failed");
    expect(console.error).toHaveBeenCalledWith("Error generating PowerPoint:", expect.any(Error));

    await act(async () => host.querySelector("button")!.click());
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(generate).toHaveBeenCalledTimes(2);
    expect(generate).toHaveBeenLastCalledWith({ clientId: "client-1", firmId: "firm-1", clientName: "Acme" });
    expect(toast.success).toHaveBeenCalledWith("Presentation saved as Tally Report.pptx");
    expect(host.querySelector("button")!.textContent).toBe("Generate PPT Report");
  });
});
