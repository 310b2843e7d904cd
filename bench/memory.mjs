// Peak memory of the processes a node benchmark starts, read from /proc.
import { readFileSync } from "node:fs";

/** The peak resident size (VmHWM) of a running process in MiB; 0 once it has ended. */
export function peakMib(pid) {
  try {
    return Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) / 1024;
  } catch {
    return 0;
  }
}
