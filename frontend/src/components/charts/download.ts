import { chartFileName } from "./rules";

/**
 * Saves the drawn chart inside `element` as a PNG named after `title`. The image writer is loaded only now, so
 * pages that never download a chart never load it.
 */
export async function downloadChartImage(element: HTMLElement, title: string): Promise<void> {
  try {
    const { toPng } = await import("html-to-image");
    const dataUrl = await toPng(element, { cacheBust: true });
    const link = document.createElement("a");
    link.download = chartFileName(title);
    link.href = dataUrl;
    link.click();
  } catch (error) {
    console.error("Error capturing chart image", error);
  }
}
