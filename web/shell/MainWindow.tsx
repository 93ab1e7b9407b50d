// Root view of the main window (desktop main window, and a browser tab once
// signed in). Its header, rail and lenses mount here as they are built; until
// then it shows an empty window on the page background.
export function MainWindow() {
  return (
    <div
      data-view="main"
      style={{
        height: '100%',
        background: 'var(--bg)',
        color: 'var(--tx)',
        fontFamily: "Geist,'Helvetica Neue',Helvetica,sans-serif",
        fontSize: 13,
      }}
    />
  );
}
