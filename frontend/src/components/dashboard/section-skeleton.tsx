const THIN_BARS = [30, 65, 45, 20, 70, 40, 55, 25, 60, 80];
const PAIRED_BARS = [40, 20, 60, 30, 50, 35, 45, 25, 55, 65];

const block = "animate-pulse rounded bg-gray-800";

/** What a section shows while its report is read: the shape of the figures, charts and table to come. */
export function SectionSkeleton() {
  return (
    <div role="status" aria-label="Loading section" className="space-y-6 bg-gray-950 p-6">
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 md:grid-cols-4">
        {Array.from({ length: 4 }, (_, i) => (
          <div key={i} className={`${block} h-24`} />
        ))}
      </div>
      <div className="flex flex-wrap gap-2">
        {Array.from({ length: 8 }, (_, i) => (
          <div key={i} className={`${block} h-8 w-20 rounded-full`} />
        ))}
      </div>
      <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
        <div className="relative h-72 rounded-lg bg-gray-900 p-4">
          <div className="absolute inset-4 flex flex-col justify-between" aria-hidden>
            {Array.from({ length: 5 }, (_, i) => (
              <div key={i} className="border-t border-gray-800/60" />
            ))}
          </div>
          <div className="relative flex h-full items-end gap-3">
            {THIN_BARS.map((height, i) => (
              <div key={i} className={`${block} w-3 flex-1`} style={{ height: `${height}%` }} />
            ))}
          </div>
        </div>
        <div className="flex h-72 items-end gap-3 rounded-lg bg-gray-900 p-4">
          {PAIRED_BARS.map((height, i) => (
            <div key={i} className="flex h-full flex-1 items-end gap-1">
              <div className={`${block} flex-1`} style={{ height: `${height}%` }} />
              <div className={`${block} flex-1`} style={{ height: `${height + 5}%` }} />
            </div>
          ))}
        </div>
      </div>
      <div className="space-y-3 rounded-lg bg-gray-900 p-4">
        <div className={`${block} h-6`} />
        {Array.from({ length: 5 }, (_, row) => (
          <div key={row} className="grid grid-cols-5 gap-3">
            {Array.from({ length: 5 }, (_, cell) => (
              <div key={cell} className={`${block} h-4`} />
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}
