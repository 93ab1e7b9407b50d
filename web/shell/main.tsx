import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

// Page entry. The page boot (window modes, sign-in gate, settings load) mounts
// here; until it lands the page renders an empty root.
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(<StrictMode><div /></StrictMode>);
}
