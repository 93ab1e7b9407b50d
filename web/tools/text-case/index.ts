export { TextCase } from './TextCase';
export * from './textCase';
