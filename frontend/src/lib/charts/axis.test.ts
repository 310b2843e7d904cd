import { describe, expect, it } from "vitest";
import { axisTicks, valueAxis } from "./axis";

describe("value axis ticks", () => {
  it.each([
    ["from 0 to the largest value", [120, 2400000, 800000], [0, 1000000, 2000000, 3000000]],
    ["down to a negative value", [-2500000, 400000], [-3000000, -2000000, -1000000, 0, 1000000]],
    ["steps of 2.5", [0, 1000], [0, 250, 500, 750, 1000]],
    ["small ratios", [0.6, 1.8, 2.4], [0, 1, 2, 3]],
    ["tiny values keep a step of a hundredth", [0.004], [0, 0.01]],
    ["no values, or only zeros", [], [0, 1]],
  ])("%s", (_name, values, ticks) => {
    expect(axisTicks(values)).toEqual(ticks);
  });
});

describe("value axis", () => {
  it("labels every tick apart, from the numbers of the named series only", () => {
    const rows = [
      { period: "Apr", inflow: 1800000, outflow: 1600000, note: "x" },
      { period: "May", inflow: 1200000, outflow: "n/a", extra: 9e9 },
    ];
    const axis = valueAxis(rows, ["inflow", "outflow"], "thousands");
    expect(axis.ticks).toEqual([0, 500000, 1000000, 1500000, 2000000]);
    expect(axis.domain).toEqual([0, 2000000]);
    expect(axis.ticks.map(axis.label)).toEqual(["0", "500K", "1M", "1.5M", "2M"]);
  });
});
