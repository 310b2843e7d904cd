import { afterEach, describe, expect, it, vi } from "vitest";

const toPng = vi.fn();
vi.mock("html-to-image", () => ({ toPng }));

const { downloadChartImage } = await import("./download");

afterEach(() => vi.restoreAllMocks());

describe("chart download", () => {
  it("captures the element with cache busting and saves it under the title's file name", async () => {
    toPng.mockResolvedValueOnce("data:image/png;base64,AAAA");
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    const element = document.createElement("div");

    await downloadChartImage(element, "Top 10 Bills Payable by Party");

    expect(toPng).toHaveBeenCalledWith(element, { cacheBust: true });
    expect(clicked.map((link) => [link.download, link.href])).toEqual([
      ["top-10-bills-payable-by-party.png", "data:image/png;base64,AAAA"],
    ]);
  });

  it("writes a failed capture to the console and saves nothing", async () => {
    const failure = new Error("tainted canvas");
    toPng.mockRejectedValueOnce(failure);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click");

    await downloadChartImage(document.createElement("div"), "Chart");

    expect(error).toHaveBeenCalledWith("Error capturing chart image", failure);
    expect(click).not.toHaveBeenCalled();
  });
});
