// Drawings on a 24-unit grid; each entry is a list of SVG elements (tag and attributes).
type Shape = [tag: "path" | "circle" | "rect" | "ellipse" | "line" | "polyline", attrs: Record<string, string | number>];

const page: Shape = ["path", { d: "M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z" }];
const fold: Shape = ["path", { d: "M14 3v6h6" }];
const chevron = (d: string): Shape[] => [["path", { d }]];
const syncArrows: Shape[] = [
  ["path", { d: "M20 12a8 8 0 0 0-14.3-4.9" }],
  ["path", { d: "M5 3v4.5h4.5" }],
  ["path", { d: "M4 12a8 8 0 0 0 14.3 4.9" }],
  ["path", { d: "M19 21v-4.5h-4.5" }],
];
const check: Shape[] = [["path", { d: "M5 12.5l4.5 4.5L19 7.5" }]];
const downChevron = chevron("M6 9l6 6 6-6");

export const icons = {
  "split-view": [
    ["rect", { x: 3, y: 4, width: 18, height: 16, rx: 2 }],
    ["line", { x1: 12, y1: 4, x2: 12, y2: 20 }],
  ],
  sidebar: [
    ["rect", { x: 3, y: 4, width: 18, height: 16, rx: 2 }],
    ["line", { x1: 9, y1: 4, x2: 9, y2: 20 }],
    ["line", { x1: 5, y1: 8, x2: 7, y2: 8 }],
    ["line", { x1: 5, y1: 11, x2: 7, y2: 11 }],
    ["line", { x1: 5, y1: 14, x2: 7, y2: 14 }],
  ],
  add: [
    ["line", { x1: 12, y1: 5, x2: 12, y2: 19 }],
    ["line", { x1: 5, y1: 12, x2: 19, y2: 12 }],
  ],
  sync: syncArrows,
  "transfer-retrying": syncArrows,
  settings: [
    ["circle", { cx: 12, cy: 12, r: 3 }],
    [
      "path",
      {
        d: "M12 2.5v2.6M12 18.9v2.6M4.6 4.6l1.8 1.8M17.6 17.6l1.8 1.8M2.5 12h2.6M18.9 12h2.6M4.6 19.4l1.8-1.8M17.6 6.4l1.8-1.8",
      },
    ],
    ["circle", { cx: 12, cy: 12, r: 6.5 }],
  ],
  "theme-system": [
    ["rect", { x: 3, y: 4, width: 18, height: 12, rx: 2 }],
    ["line", { x1: 12, y1: 16, x2: 12, y2: 20 }],
    ["line", { x1: 8, y1: 20, x2: 16, y2: 20 }],
  ],
  "theme-light": [
    ["circle", { cx: 12, cy: 12, r: 4 }],
    ["path", { d: "M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" }],
  ],
  "theme-dark": [["path", { d: "M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z" }]],
  account: [
    ["circle", { cx: 12, cy: 8, r: 4 }],
    ["path", { d: "M4 21v-1a7 7 0 0 1 7-7h2a7 7 0 0 1 7 7v1" }],
  ],
  bucket: [
    ["ellipse", { cx: 12, cy: 5, rx: 8, ry: 3 }],
    ["path", { d: "M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5" }],
    ["path", { d: "M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3" }],
  ],
  folder: [["path", { d: "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" }]],
  "folder-open": [
    ["path", { d: "M3 17V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1" }],
    ["path", { d: "M3 17l2.5-6a2 2 0 0 1 1.8-1.2H21l-3 7.9a2 2 0 0 1-1.9 1.3H5a2 2 0 0 1-2-2z" }],
  ],
  search: [
    ["circle", { cx: 11, cy: 11, r: 6.5 }],
    ["line", { x1: 16, y1: 16, x2: 20.5, y2: 20.5 }],
  ],
  "sort-ascending": chevron("M6 15l6-6 6 6"),
  "sort-descending": downChevron,
  "disclosure-expanded": downChevron,
  "disclosure-collapsed": chevron("M9 6l6 6-6 6"),
  file: [page, fold],
  "file-text": [page, fold, ["path", { d: "M8 13h8M8 16h8M8 10h2" }]],
  "file-image": [page, fold, ["circle", { cx: 9.5, cy: 12.5, r: 1.5 }], ["path", { d: "M6 19l4-4 3 3 2-2 3 3" }]],
  "file-archive": [page, fold, ["path", { d: "M10 4h2M10 7h2M10 10h2M10 13h2" }], ["circle", { cx: 11, cy: 17, r: 1.5 }]],
  checked: check,
  "transfer-completed": check,
  "hidden-characters": [
    ["path", { d: "M10.3 3.9L2.4 18a2 2 0 0 0 1.7 3h15.8a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" }],
    ["line", { x1: 12, y1: 9, x2: 12, y2: 13 }],
    ["line", { x1: 12, y1: 17, x2: 12.01, y2: 17 }],
  ],
  "transfer-queued": [
    ["circle", { cx: 12, cy: 12, r: 9 }],
    ["polyline", { points: "12 7 12 12 15 14" }],
  ],
  "transfer-running": [["path", { d: "M7 4.5v15l12-7.5z" }]],
  "transfer-paused": [
    ["line", { x1: 9, y1: 5, x2: 9, y2: 19 }],
    ["line", { x1: 15, y1: 5, x2: 15, y2: 19 }],
  ],
  "transfer-needs-decision": [
    ["circle", { cx: 12, cy: 12, r: 9 }],
    ["path", { d: "M9.5 9.5a2.5 2.5 0 0 1 4.9.8c0 1.7-2.4 2.2-2.4 3.7" }],
    ["line", { x1: 12, y1: 17, x2: 12.01, y2: 17 }],
  ],
  "transfer-skipped": [
    ["path", { d: "M5 5v14l10-7z" }],
    ["line", { x1: 19, y1: 5, x2: 19, y2: 19 }],
  ],
  "transfer-failed": [
    ["line", { x1: 6, y1: 6, x2: 18, y2: 18 }],
    ["line", { x1: 18, y1: 6, x2: 6, y2: 18 }],
  ],
  "transfer-cancelled": [
    ["circle", { cx: 12, cy: 12, r: 9 }],
    ["line", { x1: 5.6, y1: 5.6, x2: 18.4, y2: 18.4 }],
  ],
} satisfies Record<string, Shape[]>;

export type IconName = keyof typeof icons;
