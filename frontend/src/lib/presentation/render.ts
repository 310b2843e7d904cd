import type PptxGenJS from "pptxgenjs";
import type { SlideDescription } from "./model";

/** Hands slide descriptions to the writer: the shared frame (white page, title), then each object as described. */
export function renderSlides(pptx: PptxGenJS, slides: SlideDescription[]): void {
  for (const described of slides) {
    const slide = pptx.addSlide();
    slide.background = { color: "FFFFFF" };
    slide.addText(described.title, { x: 0.5, y: 0.3, w: 9, h: 0.4, fontSize: 24, bold: true, color: "1E5096" });
    for (const item of described.items) {
      switch (item.kind) {
        case "text":
          slide.addText(item.text, item.options);
          break;
        case "shape":
          slide.addShape(item.shape === "roundRect" ? pptx.ShapeType.roundRect : pptx.ShapeType.line, item.options);
          break;
        case "table":
          slide.addTable(item.rows, item.options);
          break;
        case "chart":
          slide.addChart(pptx.ChartType[item.chart], item.data, item.options);
          break;
      }
    }
  }
}
