// The first frame of a window. Without compositing, the web engine draws a page from a timer
// that waits behind the page's own tasks; at start those never stop for long (the settings
// reads, the first render, the views' effects and the answers they wait for), so the window's
// first view, although rendered, would be drawn only tens of milliseconds later. A page that
// asks for animation frames is drawn at every frame instead. The page entry asks for them from
// its first line until a frame has drawn the root element's content (or for at most
// `maxFrames` frames); a hidden window is drawn no frame and asks for none more.

export const maxFrames = 120;

/** Asks for frames until one draws content in `root` (found by id); returns the stop. */
export function drawFramesUntilContent(rootId = 'root', frames = maxFrames): () => void {
  let left = frames;
  let request = 0;
  const frame = () => {
    if (--left <= 0 || document.getElementById(rootId)?.hasChildNodes()) return;
    request = requestAnimationFrame(frame);
  };
  request = requestAnimationFrame(frame);
  return () => cancelAnimationFrame(request);
}
