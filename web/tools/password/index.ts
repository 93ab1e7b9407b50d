export { PasswordGenerator } from './PasswordGenerator';
export { clipboardClearMs, copyText, copyWithAutoClear, useCopiedMark } from './clipboard';
export * from './password';
export { toolCardStyle, toolFieldStyle, toolLabelStyle } from './styles';
