// The service contract: the method set with its params, results and code sets, and the
// readers that check an answer against it.
export * from './catalogue.js';
export * from './read.js';
export * from './answers.js';
