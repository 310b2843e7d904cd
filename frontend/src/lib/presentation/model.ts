import type PptxGenJS from "pptxgenjs";
import { largest } from "@/lib/charts";
import { formatPercent, formatRatio, NOT_AVAILABLE, type SlideAmount } from "@/lib/money";

/**
 * A presentation as data: every slide is a title and the writer's objects in the writer's own vocabulary (inches,
 * points, hexadecimal colours), so the builders stay pure and testable and the renderer only replays them.
 */

export type SeriesData = { name: string; labels: string[]; values: number[] };

export type SlideItem =
  | { kind: "text"; text: string; options: PptxGenJS.TextPropsOptions }
  | { kind: "shape"; shape: "roundRect" | "line"; options: PptxGenJS.ShapeProps }
  | { kind: "table"; rows: PptxGenJS.TableRow[]; options: PptxGenJS.TableProps }
  | { kind: "chart"; chart: "bar" | "line" | "pie"; data: SeriesData[]; options: PptxGenJS.IChartOpts };

export type SlideDescription = { title: string; items: SlideItem[] };

/** The slides of a run, added section after section. */
export class Deck {
  readonly slides: SlideDescription[] = [];

  addSlide(title: string): SlideDescription {
    const slide: SlideDescription = { title, items: [] };
    this.slides.push(slide);
    return slide;
  }
}

export const BLUE = "1976D2";
export const NAVY = "1E5096";
export const PINK = "E91E63";
export const GREEN = "009933";
export const RED = "D32F2F";
export const INK = "212121";
export const GREY = "616161";
export const ZEBRA = "F5F5F5";

/** "₹ 2.50L": prefix, a blank, figure. */
export function amountText({ prefix, main }: SlideAmount): string {
  return `${prefix} ${main}`;
}

/** All items, largest by size first; equal sizes keep their order. */
export function largestFirst<T>(items: readonly T[], value: (item: T) => number): T[] {
  return largest(items, value, items.length);
}

export function text(slide: SlideDescription, value: string, options: PptxGenJS.TextPropsOptions): void {
  slide.items.push({ kind: "text", text: value, options });
}

/** A 14 pt bold sub-heading of one line. */
export function subHeading(slide: SlideDescription, value: string, x: number, y: number, w: number, color: string): void {
  text(slide, value, { x, y, w, h: 0.3, fontSize: 14, bold: true, color });
}

export function chart(
  slide: SlideDescription,
  kind: "bar" | "line" | "pie",
  data: SeriesData[],
  options: PptxGenJS.IChartOpts,
): void {
  slide.items.push({ kind: "chart", chart: kind, data, options });
}

export type KpiBox = {
  title: string;
  titleColor: string;
  icon: string;
  iconColor: string;
  value: string;
  status?: string;
  statusColor?: string;
  valueFontSize?: number;
};

/** A key-figure box in blue, without a status. */
export function blueBox(title: string, icon: string, value: string): KpiBox {
  return { title, titleColor: BLUE, icon, iconColor: BLUE, value };
}

/** The row of up to four key-figure boxes under the title. */
export function kpiRow(slide: SlideDescription, boxes: KpiBox[]): void {
  boxes.forEach((box, i) => {
    const x = 0.5 + 2.35 * i;
    slide.items.push({
      kind: "shape",
      shape: "roundRect",
      options: { x, y: 0.9, w: 2.2, h: 1.2, fill: { color: "F5F9FF" }, line: { color: "D0E0FF", width: 1 } },
    });
    text(slide, box.title, { x: x + 0.15, y: 1.0, w: 1.7, h: 0.3, fontSize: 12, color: box.titleColor });
    text(slide, box.icon, { x: x + 1.75, y: 1.0, w: 0.3, h: 0.3, fontSize: 14, color: box.iconColor, align: "right" });
    text(slide, box.value, {
      x: x + 0.15,
      y: 1.3,
      w: 1.9,
      h: 0.4,
      fontSize: box.valueFontSize ?? 20,
      bold: true,
      color: INK,
    });
    if (box.status !== undefined) {
      text(slide, box.status, { x: x + 0.15, y: 1.75, w: 1.9, h: 0.25, fontSize: 11, color: box.statusColor });
    }
  });
}

export type Cell = { text: string; color?: string; bold?: boolean };
/** A body row; a total row is bold on grey, a plain total bold without the grey. */
export type Row = { cells: (string | Cell)[]; total?: "grey" | "plain" };

const BORDER: PptxGenJS.BorderProps = { type: "solid", pt: 0.5, color: "DDDDDD" };

/** A table in the shared style: bold white header on blue, grey borders, every other body row on grey. */
export function table(
  slide: SlideDescription,
  header: string[],
  body: Row[],
  options: PptxGenJS.TableProps,
): void {
  const headerRow: PptxGenJS.TableRow = header.map((title) => ({
    text: title,
    options: { bold: true, color: "FFFFFF", fill: { color: BLUE }, border: BORDER },
  }));
  const bodyRows = body.map((row, index): PptxGenJS.TableRow => {
    const fill = row.total === "grey" || (row.total === undefined && index % 2 === 1) ? ZEBRA : undefined;
    return row.cells.map((entry) => {
      const cell = typeof entry === "string" ? { text: entry } : entry;
      return {
        text: cell.text,
        options: {
          color: cell.color ?? INK,
          bold: cell.bold ?? row.total !== undefined,
          border: BORDER,
          ...(fill ? { fill: { color: fill } } : {}),
        },
      };
    });
  });
  slide.items.push({ kind: "table", rows: [headerRow, ...bodyRows], options: { autoPage: false, ...options } });
}

/** Two decimals of a ratio, "N/A" when the denominator is not above 0. */
export function ratioText(numerator: number, denominator: number): string {
  return formatRatio(numerator, denominator, NOT_AVAILABLE);
}

/** A share of a whole with one decimal and "%", "N/A" when the whole is 0. */
export function percentText(part: number, whole: number): string {
  return formatPercent(part, whole, NOT_AVAILABLE);
}
