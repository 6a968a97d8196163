export function AppMark() {
  return (
    <svg className="titlebar__mark" data-testid="app-mark" aria-hidden="true" focusable="false" width="32" height="32" viewBox="0 0 32 32">
      <rect width="32" height="32" rx="7" fill="#0b5fb0" />
      <path d="M8 10H24L21.6 22.6Q21.2 24.5 19.2 24.5H12.8Q10.8 24.5 10.4 22.6Z" fill="#fff" />
      <rect x="6.5" y="7.5" width="19" height="3.5" rx="1.75" fill="#fff" />
    </svg>
  );
}
