import type { InsightLine } from "@/lib/insight-text";
import { BLUE, type Deck, type SlideDescription, text } from "./model";

export type InsightSection = { title: string; points: string[] };

const DEFAULT_TITLE = "Key Insights";

/** The commentary lines written back as one text, headings ending in ":" so they open sections again. */
export function insightText(lines: InsightLine[]): string {
  return lines
    .map((line) => {
      switch (line.kind) {
        case "paragraph":
          return `${line.text}\n\n`;
        case "bullet":
          return `- ${line.text}\n`;
        case "heading":
        case "subheading":
          return `${line.text}:\n\n`;
      }
    })
    .join("")
    .trim();
}

const BULLET = /^[•\-*]/;
const NUMBERED = /^\d+\./;

/** Splits a commentary into titled sections of points; text before the first heading belongs to none. */
export function insightSections(commentary: string): InsightSection[] {
  const sections: InsightSection[] = [];
  let current: InsightSection = { title: DEFAULT_TITLE, points: [] };
  for (const raw of commentary.split("\n")) {
    const line = raw.trim();
    if (line === "") continue;
    if (line.endsWith(":") && !BULLET.test(line) && line.length < 60) {
      if (current.points.length > 0) sections.push(current);
      current = { title: line.replace(":", "").trim(), points: [] };
    } else if (BULLET.test(line)) {
      const rest = line.slice(1).trim();
      if (rest !== "") current.points.push(rest);
    } else if (NUMBERED.test(line)) {
      const rest = line.slice(line.indexOf(".") + 1).trim();
      if (rest !== "") current.points.push(rest);
    } else if (line.length > 20) {
      current.points.push(line);
    } else {
      const last = current.points.at(-1);
      if (last === undefined || /[.!?]$/.test(last)) current.points.push(line);
      else current.points[current.points.length - 1] = `${last} ${line}`;
    }
  }
  if (current.points.length > 0) sections.push(current);

  const titled = sections.filter((section) => section.title !== DEFAULT_TITLE);
  return titled.length > 0 ? titled : [{ title: DEFAULT_TITLE, points: [commentary] }];
}

type Frame = { x: number; y: number; w: number; h: number };

const HALF = 4.4;
function frames(count: number): Frame[] {
  const top = { y: 1.1 };
  switch (count) {
    case 1:
      return [{ x: 0.5, ...top, w: 9, h: 4.5 }];
    case 2:
      return [
        { x: 0.5, ...top, w: HALF, h: 4.5 },
        { x: 5.1, ...top, w: HALF, h: 4.5 },
      ];
    case 3:
      return [
        { x: 0.5, ...top, w: HALF, h: 2.1 },
        { x: 5.1, ...top, w: HALF, h: 2.1 },
        { x: 0.5, y: 3.4, w: 9, h: 2.1 },
      ];
    default:
      return [
        { x: 0.5, ...top, w: HALF, h: 2.1 },
        { x: 5.1, ...top, w: HALF, h: 2.1 },
        { x: 0.5, y: 3.4, w: HALF, h: 2.1 },
        { x: 5.1, y: 3.4, w: HALF, h: 2.1 },
      ];
  }
}

function sectionBox(slide: SlideDescription, section: InsightSection, { x, y, w, h }: Frame): void {
  slide.items.push({
    kind: "shape",
    shape: "roundRect",
    options: { x, y, w, h, fill: { color: "F9FBFF" }, line: { color: "D0E0FF", width: 1 } },
  });
  text(slide, section.title, { x: x + 0.2, y: y + 0.1, w: w - 0.4, h: 0.3, fontSize: 12, bold: true, color: BLUE });
  slide.items.push({
    kind: "shape",
    shape: "line",
    options: { x: x + 0.2, y: y + 0.45, w: w - 0.4, h: 0, line: { color: "D0E0FF", width: 1 } },
  });
  const points = section.points.map((point) => point.trim().replace(/^[•*-]/, ""));
  text(slide, points.join("\n"), {
    x: x + 0.2,
    y: y + 0.5,
    w: w - 0.4,
    h: h - 0.6,
    fontSize: 10,
    color: "333333",
    bullet: true,
    lineSpacing: 14,
    valign: "top",
  });
}

/** The commentary slides of a section: its sections four to a slide. */
export function addInsightSlides(deck: Deck, lines: InsightLine[] | null): void {
  if (!lines) return;
  const commentary = insightText(lines);
  if (commentary === "") return;
  const sections = insightSections(commentary);
  for (let start = 0; start < sections.length; start += 4) {
    const group = sections.slice(start, start + 4);
    const slide = deck.addSlide("Financial Insights");
    const boxes = frames(group.length);
    group.forEach((section, i) => sectionBox(slide, section, boxes[i]));
  }
}

/** Takes the place of a section's commentary slides when they cannot be built. */
export function addInsightErrorSlide(deck: Deck): void {
  const slide = deck.addSlide("AI Insights");
  slide.items.push({
    kind: "shape",
    shape: "roundRect",
    options: { x: 0.5, y: 1.5, w: 9, h: 1.5, fill: { color: "FDEDED" }, line: { color: "F4C7C7", width: 1 } },
  });
  text(slide, "⚠️ Unable to generate AI Insights", {
    x: 1,
    y: 1.7,
    w: 8,
    h: 0.5,
    fontSize: 16,
    bold: true,
    color: "C5221F",
  });
  text(
    slide,
    "An error occurred while processing the insights data. Please check the data format or try again later.",
    { x: 1, y: 2.2, w: 8, h: 0.5, fontSize: 12, color: "333333" },
  );
}
